#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analytics/engine/APMEventParameters.h"
#include "analytics/foundation/APMValue.h"
#include "analytics/storage/APMEventRecord.h"

class APMPBEvent;
class APMPEvent;

// The engine's record of one logged event: origin, name, timestamps in
// seconds since 1970 and sanitised parameters, which always hold "_o" = the
// origin. Made only through initWithOrigin, which checks origin and name and
// sanitises the parameters; immutable but for the conversion, real-time and
// debug flags, which live in the parameters "_c", "_r" and "_dbg".
class APMEvent final : public APMEventRecord {
public:
    // Nothing when the origin or the name is refused.
    static std::shared_ptr<APMEvent> initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                    double timestamp, double previousTimestamp,
                                                    const APMParameterObjects& parameters);
    static std::shared_ptr<APMEvent> initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                    double timestamp, double previousTimestamp,
                                                    const APMParameters& parameters);
    // The event of a stored or received wire message; nothing when it has no
    // text origin parameter or is refused.
    static std::shared_ptr<APMEvent> initWithEventProto(const APMPBEvent& proto);
    // The event an event-editing program made or changed.
    static std::shared_ptr<APMEvent> eventFromEditEvent(const APMPEvent& editEvent);

    // New events with the same origin, name and timestamps, not public.
    std::shared_ptr<APMEvent> copyWithPreviousTimestamp(double previousTimestamp) const;
    std::shared_ptr<APMEvent> copyWithParameters(const APMParameterObjects& parameters) const;
    std::shared_ptr<APMEvent> copy() const;

    const std::string& origin() const { return origin_; }
    const std::string& name() const override { return name_; }
    double timestamp() const override { return timestamp_; }
    double previousTimestamp() const { return previousTimestamp_; }
    const APMParameters& parameters() const { return parameters_; }

    bool isConversion() const;
    // Yes marks the event only when the value and currency check passes.
    void setConversion(bool conversion);
    bool isRealtime() const;
    void setRealtime(bool realtime);
    bool isDebug() const;
    void setDebug(bool debug);
    bool shouldValidateParams() const;

    // Lays the event's own parameters over the given ones, sanitised.
    void applyParameters(const APMParameterObjects& parameters);
    // The front end's current screen ("_sn", "_sc", "_si"), added when the
    // event has none of them.
    bool addScreenParameters(const APMParameterObjects& screen);

    // The event as event-editing programs see it.
    APMPEvent editEvent() const;
    std::unique_ptr<APMPBEvent> protoEvent() const override;

private:
    APMEvent(std::string origin, std::string name, double timestamp, double previousTimestamp,
             APMParameters parameters);
    bool hasIntegerOne(const char* flag) const;
    void setFlag(const char* flag, bool on);

    std::string origin_;
    std::string name_;
    double timestamp_;
    double previousTimestamp_;
    APMParameters parameters_;
};

// Name and event predicates of the engine.
bool APMIsErrorEvent(const APMEvent& event);
bool APMIsSubscriptionEvent(const APMEvent& event);
// The sum of the element counts of the event's array parameters.
std::int64_t APMEventItemCount(const APMEvent& event);
