// Exported user information: argument checks, then one implementation each.
#include "userinfo/user_data.h"
#include "common/mainapi/logged_export.h"
#include "velmor.h"

using namespace velmor;

/* VELMOR_UserInfo - stores facts about a target's user in "userdata.xml" in the
   target's directory (created with the root element "userdata" when missing or
   unreadable; other facts are kept).
   argumentCount: number of entries in arguments (0 allowed).
   arguments:     wide texts KEY=value, keys without regard to case:
                  TARGET=  the target (the first one counts; normalised); without
                           it, or when empty, the computer's name as the agent
                           gives it by default, which must be a listed target;
                  USER=, LOCATION=, PHONE=, COMMENT=  the fact's new text (may be
                           empty; a key given twice: the last value stays).
                  Other entries, and null entries, are ignored.
   Returns VELMOR_OK when the facts are stored (the document is saved only when a fact or the root
   element is new or changed); VELMOR_E_CANNOT_DO when the target cannot be resolved, the XML
   component or a document is not available, a value holds a character that XML cannot carry
   (nothing is saved then), or arguments is null with a count above 0 or the count is negative;
   VELMOR_E_CANNOT_OPEN when the file cannot be written, or another process kept storing facts for
   the target for 30 s (stores for one target, from any process, run one after another). */
VELMOR_LOGGED_EXPORT(VELMOR_UserInfo, (int argumentCount, const wchar_t* const* arguments),
                     (argumentCount, arguments), VELMOR_E_CANNOT_DO) {
  if (argumentCount < 0 || (argumentCount > 0 && !arguments)) return VELMOR_E_CANNOT_DO;
  return StoreUserInfo(argumentCount, arguments);
}

/* VELMOR_ReadUserInfo - reads the four facts of a target's user.
   target:  wide text, the target's name (normalised before the lookup).
   user, location, phone, comment: the caller's buffers, each may be null.
   userLength ... commentLength: never null; on entry the capacity of the buffer
            in characters, on return the characters the fact needs, terminator
            included. A fact is copied, with its terminator, only when it fits;
            otherwise its buffer is left unchanged. A fact not stored (or no
            file at all) gives the empty string, where the capacity is not 0,
            and 1.
   Returns VELMOR_OK; VELMOR_E_CANNOT_DO when target is null, empty or unknown, a count pointer is
   null, the XML component or a document is not available, or a store for the target kept the file
   for 30 s (then no buffer and no count is changed). A read waits for a store under way. */
VELMOR_LOGGED_EXPORT(VELMOR_ReadUserInfo,
                     (const wchar_t* target, wchar_t* user, unsigned int* userLength, wchar_t* location,
                      unsigned int* locationLength, wchar_t* phone, unsigned int* phoneLength, wchar_t* comment,
                      unsigned int* commentLength),
                     (target, user, userLength, location, locationLength, phone, phoneLength, comment,
                      commentLength),
                     VELMOR_E_CANNOT_DO) {
  if (!target || !*target) return VELMOR_E_CANNOT_DO;
  if (!userLength || !locationLength || !phoneLength || !commentLength) return VELMOR_E_CANNOT_DO;
  return ReadUserInfo(target, {{{user, userLength},
                                {location, locationLength},
                                {phone, phoneLength},
                                {comment, commentLength}}});
}
