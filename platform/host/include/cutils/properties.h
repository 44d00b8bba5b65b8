#pragma once

#include <cstddef>
#include <cstdint>

#define PROPERTY_VALUE_MAX 92

// As a phone's fortified build does, clang refuses at build time a buffer whose size it knows to
// be smaller than PROPERTY_VALUE_MAX.
#if defined(__clang__)
#define ZOV_HOST_PROPERTY_BUFFER_CHECK                                                            \
    __attribute__((diagnose_if(__builtin_object_size(value, 0) != static_cast<std::size_t>(-1) && \
                                   __builtin_object_size(value, 0) < PROPERTY_VALUE_MAX,          \
                               "property_get() called with too small of a buffer", "error")))
#else
#define ZOV_HOST_PROPERTY_BUFFER_CHECK
#endif

extern "C" int property_get(const char* key, char* value,
                            const char* default_value) ZOV_HOST_PROPERTY_BUFFER_CHECK;
extern "C" int32_t property_get_int32(const char* key, int32_t default_value);
