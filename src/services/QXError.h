#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// The error of a service request. Only client errors are made by this
// program; the other two cases carry what a service would report.
class QXError {
public:
    enum class ServerErrorReason : int { paramtersError = 10 };

    enum class ClientErrorReason : int {
        timeOut = 20102,
        notConnectedToInternet = 20101,
        connectFailed = 20103,
        JSONSerializationParseError = 20004,
        emptyRawData = 20005,
        unknown = 20010,
    };

    struct ServerError {
        int code = 0;
        std::optional<std::string> message;
        std::optional<std::string> tips;
    };
    struct FrameWorkError {
        int code = 0;
        std::optional<std::string> message;
        std::optional<std::string> tips;
    };
    struct ClientError {
        ClientErrorReason reason = ClientErrorReason::unknown;
        // The underlying error's description; the client never keeps one.
        std::optional<std::string> error;
    };

    static QXError serverError(int code, std::optional<std::string> message, std::optional<std::string> tips);
    static QXError frameWorkError(int code, std::optional<std::string> message, std::optional<std::string> tips);
    static QXError clientError(ClientErrorReason reason, std::optional<std::string> error = std::nullopt);

    const std::variant<ServerError, FrameWorkError, ClientError>& value() const { return value_; }
    // The client error's reason; none for the other cases.
    std::optional<ClientErrorReason> clientReason() const;

    // The carried code, or the client reason's raw value.
    int code() const;
    bool isParamtersError() const { return code() == static_cast<int>(ServerErrorReason::paramtersError); }

    // The carried message, or the reason's text ("timeout", "other error", ...).
    std::optional<std::string> errorDescription() const;

    bool operator==(const QXError& other) const;

private:
    explicit QXError(std::variant<ServerError, FrameWorkError, ClientError> value) : value_(std::move(value)) {}
    std::variant<ServerError, FrameWorkError, ClientError> value_;
};

// An optional text as a debug print shows it: Optional("text") or nil.
std::string optionalDebugDescription(const std::optional<std::string>& text);
