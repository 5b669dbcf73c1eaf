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
// portal dance at the PipeWire step. Every call is recorded. A test can
// hold the answers back, to act while a request is pending.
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

    // From now on each request's answer (its Response signal) is kept back;
    // the call itself is recorded and returns its request at once.
    void holdAnswers();
    // Sends the answers kept back, in order, and answers at once again.
    void releaseAnswers();
    // A call from the client's connection that the double answers: once it
    // returns, everything the double sent before has reached that
    // connection, and everything the connection sent before has reached
    // the double and been recorded. The bus keeps each connection's
    // messages in order.
    void roundTrip(QDBusConnection client) const;

private:
    class Object;
    QString connectionName_;
    QThread thread_;
    Object* object_ = nullptr;
};

}  // namespace testsupport
