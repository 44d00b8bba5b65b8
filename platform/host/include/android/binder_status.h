/*
 * Declares the opaque status handle and the call that frees it.
 */
#pragma once

struct AStatus;

extern "C" void AStatus_delete(AStatus* status);
