#pragma once

#include <android/binder_ibinder.h>

// Returns a binder holding one strong reference that the caller owns, or null. For a service
// that is not registered it polls, once a second, for up to five seconds before giving up, as on
// a phone; a phone's header marks it deprecated for that since Android 14.
extern "C" [[deprecated(
    "this polls 5s, use AServiceManager_waitForService or AServiceManager_checkService")]] AIBinder*
AServiceManager_getService(const char* instance);

// The same lookup answered at once: null when the service is not registered now.
extern "C" AIBinder* AServiceManager_checkService(const char* instance);
