#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QThread>
#include <QVariantMap>

namespace testsupport {

// A private session bus for the process: started before Qt's first use of
// the session bus, ended with the process's test run.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int pid_ = 0;
};

// The desktop portal's ScreenCast interface as a test plays it, on a bus
// connection and a thread of its own (so the backend's blocking property
// reads are answered). Each method answers through a Request with the code
// the test set (0 by default); Start shares node 42 and hands out a fresh
// restore token; OpenPipeWireRemote fails, which ends every successful
// portal dance at the PipeWire step. Every call is recorded.
class ScreenCastPortalDouble {
public:
    explicit ScreenCastPortalDouble(const std::string& busAddress);
    ~ScreenCastPortalDouble();

    struct Call {
        std::string method;
        QVariantMap options;
    };
    void setResponse(const std::string& method, unsigned code);
    // Answers a SelectSources that carries a restore token with this code.
    void setResponseToRestoreToken(unsigned code);
    std::vector<Call> calls() const;
    std::vector<std::string> tokensHandedOut() const;

private:
    class Object;
    QString connectionName_;
    QThread thread_;
    Object* object_ = nullptr;
};

}  // namespace testsupport
