// KeptForLife: marks a heap object that is never freed on purpose (a singleton that threads
// or static destructors may still reach after everything else is gone). A module unloaded
// before the process ends (the daemon closes the core) takes the only pointer to such an
// object along, so the leak checker of an AddressSanitizer build would count it as lost; it
// is told here that the object, and everything reachable from it, is kept. In other builds
// this is nothing at all.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KEL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KEL_LEAK_CHECKED 1
#endif
#endif

#ifdef KEL_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

template <class T>
T* KeptForLife(T* object)
{
#ifdef KEL_LEAK_CHECKED
    __lsan_ignore_object(object);
#endif
    return object;
}
