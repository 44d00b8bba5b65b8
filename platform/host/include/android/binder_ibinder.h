/*
 * Declares the opaque binder handle and its strong reference counting calls.
 */
#pragma once

struct AIBinder;

extern "C" void AIBinder_incStrong(AIBinder* binder);
extern "C" void AIBinder_decStrong(AIBinder* binder);
