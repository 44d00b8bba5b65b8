// Controls of the host property store that stands in for Android system properties.
//
// Values follow the phone's limits: a value longer than PROPERTY_VALUE_MAX - 1 characters cannot
// exist there, so SetProperty refuses it with std::length_error. Setting the empty text is the
// same as clearing, as on Android.
#pragma once

#include <cstdint>
#include <string>

namespace host {

void SetProperty(const std::string& key, const std::string& value);
void ClearProperty(const std::string& key);
void ClearAllProperties();

// How many times the library side has read any property (property_get or property_get_int32).
uint64_t PropertyReads();

}  // namespace host
