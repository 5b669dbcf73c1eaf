#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What audience evaluation reads of any stored filter, on an event or on a
// user property.
class APMAudienceFilter {
public:
    virtual ~APMAudienceFilter() = default;
    virtual std::int32_t audienceID() const = 0;
    virtual std::int32_t filterID() const = 0;
    virtual bool isSessionScoped() const = 0;
    virtual bool isDynamic() const = 0;
    virtual bool isSequence() const = 0;
};

// A filter as the database stores it: its audience and number, the name of
// the event or user property it looks at, its encoded filter message and its
// flags. Event and property filters differ only in what the name means.
class APMStoredFilter : public APMAudienceFilter {
public:
    std::int32_t audienceID() const override { return audienceID_; }
    std::int32_t filterID() const override { return filterID_; }
    const std::vector<std::uint8_t>& data() const { return data_; }
    bool isSessionScoped() const override { return sessionScoped_; }
    bool isDynamic() const override { return dynamic_; }
    bool isSequence() const override { return sequence_; }

protected:
    APMStoredFilter(std::int32_t audienceID, std::int32_t filterID, std::string name, std::vector<std::uint8_t> data,
                    bool sessionScoped, bool dynamic, bool sequence)
        : audienceID_(audienceID), filterID_(filterID), name_(std::move(name)), data_(std::move(data)),
          sessionScoped_(sessionScoped), dynamic_(dynamic), sequence_(sequence) {}
    const std::string& name() const { return name_; }

private:
    std::int32_t audienceID_;
    std::int32_t filterID_;
    std::string name_;
    std::vector<std::uint8_t> data_;
    bool sessionScoped_;
    bool dynamic_;
    bool sequence_;
};
