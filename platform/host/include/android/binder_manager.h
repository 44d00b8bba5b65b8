#pragma once

#include <android/binder_ibinder.h>

// Returns a binder holding one strong reference that the caller owns, or null.
extern "C" AIBinder* AServiceManager_getService(const char* instance);
