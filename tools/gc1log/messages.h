// Recognises the library's own log messages.
//
// Every message of the library opens with "[Op] [Op] ", the logging operation's name twice; the
// unified logger's copy is preceded by "FILE:LINE Op() ". ParseLibraryMessage takes the message
// text of a line with the library's tag and says which message it is and the numbers it holds:
//
//   gc1log::LibraryMessage m = gc1log::ParseLibraryMessage(line.message);
//   if (m.kind == gc1log::MessageKind::kResult) use(m.values[0]);
#pragma once

#include <cstdint>
#include <string_view>

namespace gc1log {

enum class MessageKind {
    kNotLibrary,  // no "[Op] [Op] " prefix: not written by the library
    kUnknown,     // the prefix, but a message this version does not know
    kFactoryTestItem,
    kCheck,      // values: egStatus, mSessionId, mUiMode
    kParamNull,  // "pParam is nullptr"
    kUpdateCallbackMissing,
    kNotGC1,   // "The current camera scene does not support GC1 !!!"
    kRequest,  // values: saved (result) request id, request id
    kSensorModeCarried,
    kDCGCarried,
    kSaveAwb,        // values: request id
    kResult,         // values: request id
    kWatchdogAwake,  // "none NotifyGC1Recovery !!!"
    kRecovery,       // "NotifyGC1Recovery !!!"
    kRecoveryCallbackMissing,
    kStatusCallbackMissing,
    kStreamOff,
    kFrameDropMissing,
    kTX2StartUpMissing,
    kWaitLockedMissing,
    // A registration past its bound; values: the registering thread, the bound in ms. The text
    // names the table kind and, after "still run on threads", the threads still inside.
    kRegistrationTimeout,
    kQueryScenario,
    kQueryMode,
    kSensorListMissing,
    kSensorMissing,
    kVcId,
    kFrameDuration,  // values: the sensor's frame duration as it reported it
    kExposureMargin,
    kReadoutLength,
    kReadMargin,
    kMetadataNull,
    kAbpItem,
    kAbpCrcError,
    kAbpMode,
    kAbpSet,
    kAbpResult,
    kAbpTagMissing,
    kAbpResultTest,
};

struct LibraryMessage {
    MessageKind kind = MessageKind::kNotLibrary;
    bool loggerCopy = false;  // had the unified logger's "FILE:LINE Op() " prefix
    std::string_view op;      // the operation's name
    std::string_view text;    // the message after "[Op] [Op] "
    int64_t values[3] = {0, 0, 0};
};

LibraryMessage ParseLibraryMessage(std::string_view message);

// The name of the callable a "... is nullptr" message of a table is about, e.g.
// "Update3AParametersCallback"; empty for other kinds.
std::string_view MissingCallableName(MessageKind kind);

}  // namespace gc1log
