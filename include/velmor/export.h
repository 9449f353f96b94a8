/* Linkage macros shared by the public headers of velmor.dll. */
#ifndef VELMOR_EXPORT_H
#define VELMOR_EXPORT_H

#ifdef __cplusplus
#define VELMOR_EXTERN_C extern "C"
#else
#define VELMOR_EXTERN_C
#endif

#if defined(_WIN32)
/* Every exported function uses the stdcall convention. The DLL exports them
   under plain names through its module-definition file; the import library
   keeps the decorated names that C compilers link against. */
#define VELMOR_CALL __stdcall
#if defined(VELMOR_BUILDING_DLL) || defined(VELMOR_STATIC)
#define VELMOR_API VELMOR_EXTERN_C
#else
#define VELMOR_API VELMOR_EXTERN_C __declspec(dllimport)
#endif
/* Exported C++ classes (GCC ABI). */
#if defined(VELMOR_BUILDING_DLL)
#define VELMOR_CLASS_API __declspec(dllexport)
#elif defined(VELMOR_STATIC)
#define VELMOR_CLASS_API
#else
#define VELMOR_CLASS_API __declspec(dllimport)
#endif
#else /* host build of the platform-free core (sanitizers, fuzzers) */
#define VELMOR_CALL
#define VELMOR_API VELMOR_EXTERN_C
#define VELMOR_CLASS_API
#endif

#endif
