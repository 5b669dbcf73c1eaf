/*
 * Builds and reads the three-case service error. Each factory wraps one case. code() and
 * errorDescription() read whichever case is held. Equality compares the case and then all of its
 * fields. optionalDebugDescription renders an optional text for debug output.
 */
#include "services/QXError.h"

QXError QXError::serverError(int code, std::optional<std::string> message, std::optional<std::string> tips) {
    return QXError(ServerError{code, std::move(message), std::move(tips)});
}

QXError QXError::frameWorkError(int code, std::optional<std::string> message, std::optional<std::string> tips) {
    return QXError(FrameWorkError{code, std::move(message), std::move(tips)});
}

QXError QXError::clientError(ClientErrorReason reason, std::optional<std::string> error) {
    return QXError(ClientError{reason, std::move(error)});
}

std::optional<QXError::ClientErrorReason> QXError::clientReason() const {
    if (const auto* client = std::get_if<ClientError>(&value_)) return client->reason;
    return std::nullopt;
}

int QXError::code() const {
    if (const auto* server = std::get_if<ServerError>(&value_)) return server->code;
    if (const auto* framework = std::get_if<FrameWorkError>(&value_)) return framework->code;
    // The variant has only three cases, so reaching this line means a client error: its code is
    // the reason's raw value, for example timeOut gives 20102.
    return static_cast<int>(std::get<ClientError>(value_).reason);
}

std::optional<std::string> QXError::errorDescription() const {
    // A server or framework error without a message gives none here; there is no fallback text.
    if (const auto* server = std::get_if<ServerError>(&value_)) return server->message;
    if (const auto* framework = std::get_if<FrameWorkError>(&value_)) return framework->message;
    switch (std::get<ClientError>(value_).reason) {
        case ClientErrorReason::timeOut: return "timeout";
        case ClientErrorReason::notConnectedToInternet: return "failed connected to internet";
        case ClientErrorReason::connectFailed: return "other error";
        case ClientErrorReason::JSONSerializationParseError: return "json parse error";
        case ClientErrorReason::emptyRawData: return "empty data";
        case ClientErrorReason::unknown: return "unknown";
    }
    // This line is reached only for a reason value that matches no enumerator.
    return "unknown";
}

bool QXError::operator==(const QXError& other) const {
    // Errors of different cases are never equal, even with the same code: a server error 10 does
    // not equal a framework error 10.
    if (value_.index() != other.value_.index()) return false;
    if (const auto* a = std::get_if<ClientError>(&value_)) {
        const auto& b = std::get<ClientError>(other.value_);
        return a->reason == b.reason && a->error == b.error;
    }
    if (const auto* a = std::get_if<ServerError>(&value_)) {
        const auto& b = std::get<ServerError>(other.value_);
        return a->code == b.code && a->message == b.message && a->tips == b.tips;
    }
    const auto& a = std::get<FrameWorkError>(value_);
    const auto& b = std::get<FrameWorkError>(other.value_);
    return a.code == b.code && a.message == b.message && a.tips == b.tips;
}

// Quotes and backslashes are escaped, so a"b becomes Optional("a\"b") and an empty text becomes
// Optional(""). A missing text becomes nil.
std::string optionalDebugDescription(const std::optional<std::string>& text) {
    if (!text) return "nil";
    std::string out = "Optional(\"";
    for (char c : *text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}
