/*
 * Declares the log call, with its format arguments checked at compile time.
 */
#pragma once

enum { ANDROID_LOG_DEBUG = 3, ANDROID_LOG_WARN = 5 };

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
