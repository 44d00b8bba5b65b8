#pragma once

#include <cstdint>

#define PROPERTY_VALUE_MAX 92

extern "C" int property_get(const char* key, char* value, const char* default_value);
extern "C" int32_t property_get_int32(const char* key, int32_t default_value);
