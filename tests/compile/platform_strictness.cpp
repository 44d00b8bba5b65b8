// Compiled by the build's tests, not linked: the host's platform headers refuse at build time
// what a phone's refuse. RIGHT_USE builds; each WRONG_* does not.
#include <android/binder_manager.h>
#include <cutils/properties.h>

AIBinder* LookUp(const char* instance) {
#ifdef WRONG_LOOKUP
    return AServiceManager_getService(instance);  // polls for seconds when the service is absent
#else
    return AServiceManager_checkService(instance);
#endif
}

int ReadProperty(const char* key) {
#ifdef WRONG_BUFFER
    char value[PROPERTY_VALUE_MAX - 1];
#else
    char value[PROPERTY_VALUE_MAX];
#endif
    return property_get(key, value, "");
}
