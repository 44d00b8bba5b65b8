// The table of the library's messages and a small matcher for their printf formats.

#include "messages.h"

#include <cstddef>

namespace gc1log {
namespace {

// Turns the text of one log message into a MessageKind, the operation's name and up to three
// numbers. ParseLibraryMessage first strips the unified logger's prefix if LoggerPrefixLength
// finds one, then requires the same operation name in two pairs of brackets, and then tries the
// rest against kKnown in table order with Match until one format fits. No state is kept between
// calls, and nothing is copied: the op and text handed back are views into the caller's message,
// so they last only as long as its characters do.
struct Known {
    std::string_view op;  // empty: any operation
    // Match understands only %d, %x and %s here, and a %s ends the comparison, so it has to come
    // last: a format's text after it would go unchecked.
    std::string_view format;
    MessageKind kind;
};

// The formats as the library writes them, after "[Op] [Op] ". %d is a signed decimal, %x hex
// digits, %s the rest of the text.
constexpr Known kKnown[] = {
    {"CheckGC1Status", "egStatus value: %d, mSessionId %d, mUiMode %d", MessageKind::kCheck},
    {"CheckGC1Status", "query debug.camera.factorytestItem value: %s",
     MessageKind::kFactoryTestItem},
    {"Update3AParametersToASICHAL", "resultReqId: %d update to ASICHAL", MessageKind::kResult},
    {"Update3AParametersToASICHAL", "using resultReqId: %d AWB params to update reqId: %d",
     MessageKind::kRequest},
    {"Update3AParametersToASICHAL", "save AWB params reqId: %d", MessageKind::kSaveAwb},
    {"Update3AParametersToASICHAL", "reqId %d, preSensorMode: %d, pParam->sensorMode %d",
     MessageKind::kSensorModeCarried},
    {"Update3AParametersToASICHAL", "reqId %d, preDCGValue: %d, pParam->isDCG %d",
     MessageKind::kDCGCarried},
    {"Update3AParametersToASICHAL", "The current camera scene does not support GC1 !!!",
     MessageKind::kNotGC1},
    {"Update3AParametersToASICHAL",
     "mVendorHalFunctions->Update3AParametersCallback is nullptr, please call "
     "registerASICHalUpdateCallback",
     MessageKind::kUpdateCallbackMissing},
    {"Update3AParametersToASICHAL", "pParam is nullptr", MessageKind::kParamNull},
    {"TimeoutLoop", "none NotifyGC1Recovery !!!", MessageKind::kWatchdogAwake},
    {"TimeoutLoop", "NotifyGC1Recovery !!!", MessageKind::kRecovery},
    {"NotifyGC1Recovery",
     "mVendorHalFunctions->RecoveryCallback is nullptr, please call "
     "registerASICHalUpdateCallback",
     MessageKind::kRecoveryCallbackMissing},
    {"NotifyGC1SensorStatus",
     "mVendorHalFunctions->NotifySrteamStatus is nullptr, please call "
     "registerASICHalUpdateCallback",
     MessageKind::kStatusCallbackMissing},
    {"NotifyGC1SensorStatus", "sensor streamoff stop TimeoutLoop !!!", MessageKind::kStreamOff},
    {"", "mMTKCustomFunctions->notifyFrameDrop is nullptr!", MessageKind::kFrameDropMissing},
    {"", "mMTKCustomFunctions->notifyTX2StartUp is nullptr!", MessageKind::kTX2StartUpMissing},
    {"", "mMTKCustomFunctions->notifyWaitLocked is nullptr!", MessageKind::kWaitLockedMissing},
    {"RegisterASICHalUpdateCallback",
     "VendorHalFunctions registration on thread %d gave up after %d ms: calls into the table it "
     "replaced still run on threads %s",
     MessageKind::kRegistrationTimeout},
    {"RegisterASICHalPlatformCustomCallback",
     "MTKCustomFunctions registration on thread %d gave up after %d ms: calls into the table it "
     "replaced still run on threads %s",
     MessageKind::kRegistrationTimeout},
    {"querySensorModeForASICHAL", "query scenario:%x", MessageKind::kQueryScenario},
    {"querySensorModeForASICHAL", "query req: %d modeType: %d isDCG: %d", MessageKind::kQueryMode},
    {"querySensorDrvParamForASICHAL", "pHalSensorList == NULL", MessageKind::kSensorListMissing},
    {"querySensorDrvParamForASICHAL", "pSensorHalObj is NULL", MessageKind::kSensorMissing},
    {"querySensorDrvParamForASICHAL", "query perframe params -> VCID: idx: %d, value: %d",
     MessageKind::kVcId},
    {"querySensorDrvParamForASICHAL", "query perframe params -> fraduration: %d",
     MessageKind::kFrameDuration},
    {"querySensorDrvParamForASICHAL", "query perframe params -> exposureMarginInUs: %d",
     MessageKind::kExposureMargin},
    {"querySensorDrvParamForASICHAL", "query perframe params -> readoutLength: %d",
     MessageKind::kReadoutLength},
    {"querySensorDrvParamForASICHAL", "query perframe params -> readMarginInUs: %d",
     MessageKind::kReadMargin},
    {"ABPTestForGC1", "metadata is nullptr", MessageKind::kMetadataNull},
    {"ABPTestForGC1", "query debug.camera.factorytestItem value: %s", MessageKind::kAbpItem},
    {"ABPTestForGC1", "query vendor.camera.crcError value(char): %s", MessageKind::kAbpCrcError},
    {"ABPTestForGC1", "icmode = GC1_SELF_TEST_ABP", MessageKind::kAbpMode},
    {"ABPTestForGC1", "set TESK_FEEDBACK_GC1CRCTOOLINGTEST", MessageKind::kAbpSet},
    {"ABPTestForGC1", "query gc1crResult:%d", MessageKind::kAbpResult},
    {"ABPTestForGC1", "TESK_FEEDBACK_GC1CRCTOOLINGTEST is null", MessageKind::kAbpTagMissing},
    {"ABPTestForGC1", "query gc1crResult test:%d", MessageKind::kAbpResultTest},
};

// A plain range test, which unlike std::isdigit is defined for negative char values, such as bytes
// of UTF-8 text.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hex digit in either case, 0 to 15, or -1 for any other character, which is what
// ends a %x run in Match.
int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Matches text against a format of literal text, %d, %x and %s; the numbers go to values.
bool Match(std::string_view text, std::string_view format, int64_t* values) {
    size_t t = 0;
    int n = 0;
    for (size_t f = 0; f < format.size(); ++f) {
        // A '%' as the format's last character has no conversion after it and is compared as
        // literal text.
        if (format[f] == '%' && f + 1 < format.size()) {
            const char conversion = format[++f];
            // Whatever is left matches, even nothing; the text itself is not stored, so a caller
            // reads it from LibraryMessage::text.
            if (conversion == 's') return true;
            int64_t value = 0;
            size_t start = t;
            if (conversion == 'd') {
                const bool negative = t < text.size() && text[t] == '-';
                if (negative) ++t;
                // The digits are counted from after the sign, so a lone "-" leaves t equal to
                // start and is refused below.
                start = t;
                // At most 18 digits are taken, so the largest value, 999999999999999999, fits
                // int64_t and the sum cannot overflow.
                while (t < text.size() && IsDigit(text[t]) && t - start < 18) {
                    value = value * 10 + (text[t++] - '0');
                }
                if (negative) value = -value;
            } else {
                // Fifteen hex digits stay below 2^60. "1f" gives 1 * 16 + 15 = 31; a "0x" prefix
                // is not skipped, so the run would end at the 'x'.
                while (t < text.size() && HexDigit(text[t]) >= 0 && t - start < 15) {
                    value = value * 16 + HexDigit(text[t++]);
                }
            }
            // No digits means no number. A digit still waiting after the run means the number was
            // longer than the limit, and the match fails rather than hand on a shortened value.
            if (t == start || (t < text.size() && IsDigit(text[t]))) return false;
            // values has room for three; a further number must still parse but is dropped.
            if (n < 3) values[n++] = value;
            continue;
        }
        if (t >= text.size() || text[t] != format[f]) return false;
        ++t;
    }
    // The format is used up, so the text must be too: a known message with anything appended does
    // not match.
    return t == text.size();
}

// "FILE:LINE Op() ": the unified logger's prefix. Returns its length, or 0.
size_t LoggerPrefixLength(std::string_view message) {
    const size_t space = message.find(' ');
    if (space == std::string_view::npos) return 0;
    const std::string_view place = message.substr(0, space);
    // The last colon is taken, so a file part with colons of its own still leaves the digits of
    // the line number after it.
    const size_t colon = place.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == place.size()) return 0;
    for (size_t i = colon + 1; i < place.size(); ++i) {
        if (!IsDigit(place[i])) return 0;
    }
    const size_t end = message.find("() ", space + 1);
    if (end == std::string_view::npos || end == space + 1) return 0;
    // The name may hold no space or '[', or a "() " further on in the message itself would be
    // taken for the end of the prefix.
    for (size_t i = space + 1; i < end; ++i) {
        if (message[i] == ' ' || message[i] == '[') return 0;
    }
    // Counts the "() " as well: for "a.cpp:12 Run() [Run] [Run] x" end is 12 and the result 15,
    // the index of the first '['.
    return end + 3;
}

}  // namespace

LibraryMessage ParseLibraryMessage(std::string_view message) {
    LibraryMessage result;
    if (!message.empty() && message[0] != '[') {
        const size_t prefix = LoggerPrefixLength(message);
        if (prefix == 0) return result;
        message.remove_prefix(prefix);
        // Set before the brackets are checked, so a result can have loggerCopy true and still be
        // kNotLibrary.
        result.loggerCopy = true;
    }
    // "[Op] [Op] "
    if (message.size() < 8 || message[0] != '[') return result;
    const size_t close = message.find("] [");
    if (close == std::string_view::npos || close == 1) return result;
    const std::string_view op = message.substr(1, close - 1);
    const size_t second = close + 3;
    // The order matters: once the name is found at second, second + op.size() lies within the
    // message, and the next compare cannot throw for a position past its end.
    if (message.compare(second, op.size(), op) != 0 ||
        message.compare(second + op.size(), 2, "] ") != 0) {
        return result;
    }
    result.op = op;
    result.text = message.substr(second + op.size() + 2);
    // Stands if no format fits; op and text are filled in all the same, and values stay 0.
    result.kind = MessageKind::kUnknown;
    for (const Known& known : kKnown) {
        if (!known.op.empty() && known.op != op) continue;
        // Fresh for each entry, because Match may store some numbers before it fails; they reach
        // the result only after a full match.
        int64_t values[3] = {0, 0, 0};
        if (Match(result.text, known.format, values)) {
            result.kind = known.kind;
            for (int i = 0; i < 3; ++i) result.values[i] = values[i];
            break;
        }
    }
    return result;
}

// The names are literals, so the views stay valid. A new kind for a missing callable needs a case
// here as well as its entry in kKnown, or it gets the empty name.
std::string_view MissingCallableName(MessageKind kind) {
    switch (kind) {
        case MessageKind::kUpdateCallbackMissing:
            return "Update3AParametersCallback";
        case MessageKind::kRecoveryCallbackMissing:
            return "RecoveryCallback";
        case MessageKind::kStatusCallbackMissing:
            return "NotifySrteamStatus";
        case MessageKind::kFrameDropMissing:
            return "notifyFrameDrop";
        case MessageKind::kTX2StartUpMissing:
            return "notifyTX2StartUp";
        case MessageKind::kWaitLockedMissing:
            return "notifyWaitLocked";
        default:
            return {};
    }
}

}  // namespace gc1log
