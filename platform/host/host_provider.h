// Controls of the host service manager and the camera provider service behind it.
//
// RegisterProvider() registers the provider under its instance name; from then on
// AServiceManager_checkService and AServiceManager_getService hand out binders for it, each with
// one strong reference for the caller. For an absent service getService polls, as a phone's
// does, for up to SetGetServicePollMs (5 s unless set). RemoveProvider() unregisters it and kills
// its binder: proxies that still hold it get an error status and no answer, as after the service's
// process died on a phone.
#pragma once

#include <cstdint>

namespace host {

void RegisterProvider();
void RemoveProvider();

// What getEngineerType does: write the value and return an ok status, or return an error status
// without writing anything.
void SetEngineerType(int32_t value);
void SetProviderFailsWithoutAnswer();

uint64_t ServiceLookups();   // lookups of any instance, each poll of getService included
uint64_t GetServiceCalls();  // calls of AServiceManager_getService
void SetGetServicePollMs(int64_t ms);
uint64_t EngineerTypeCalls();  // transactions that reached the service
int32_t LastEngineerTypeSelector();
int64_t OutstandingBinderRefs();  // strong references handed out and not yet released
int64_t LiveStatuses();           // AStatus objects not yet deleted

}  // namespace host
