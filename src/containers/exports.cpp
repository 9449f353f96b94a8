// Exported container-securing functions: argument checks, then one
// implementation each.
#include "containers/secure.h"
#include "common/mainapi/logged_export.h"
#include "velmor.h"

using namespace velmor::containers;

/* VELMOR_SecureContainer - secures the container file at path: scrambles its
   password (the one given, replacing the stored one, or the stored one when
   password is null) and the accounts and passwords of its libraries, sets
   "Secure" to 1, fills an empty "OrderedBy" with the caller's account name and
   stores the scrambled container hash under "Hash". The file is read once and
   replaced whole.
   A password given is scrambled exactly as given (blanks and quotes included),
   so executing takes that text and no other.
   Returns 0; 6002 when the file does not exist; 6012 when it is already secured
   (nothing changed); 6017 when password holds CR, LF or half a surrogate pair,
   which the container cannot give back as they are; 6016 when a library within
   NumberOfLibraries has no Type (or -1), or NumberOfJobs is beyond all reason;
   6010 when a value cannot be scrambled (longer than 1023 characters, or out of
   memory); 4 when the file cannot be read or written. After any failure the
   file is as it was. */
VELMOR_LOGGED_EXPORT(VELMOR_SecureContainer, (const wchar_t* container, const wchar_t* password),
                     (container, password), VELMOR_E_CANNOT_SCRAMBLE) {
  return SecureContainerFile(container, password);
}

/* VELMOR_SecureContainerEx - the same on a ConfigFile the caller has open; the
   caller saves it. With "OnLine" non-zero, a library that has an account keeps
   its account and password in clear text. The hash is that of the document as
   it will be saved, so the saved file verifies by path as well.
   Returns 0; 6002 when container is null; 6012, 6017, 6016, 6010 as above,
   with the ConfigFile left as it was. */
VELMOR_LOGGED_EXPORT(VELMOR_SecureContainerEx, (ConfigFile* container, const wchar_t* password),
                     (container, password), VELMOR_E_CANNOT_SCRAMBLE) {
  return SecureContainerConfig(container, password);
}
