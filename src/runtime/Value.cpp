#include "runtime/Value.h"

#include <plist/plist.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

namespace rt {

std::optional<bool> Value::asBool() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    return std::nullopt;
}

std::optional<std::int64_t> Value::asInt() const {
    if (auto p = std::get_if<std::int64_t>(&v_)) return *p;
    return std::nullopt;
}

std::optional<double> Value::asDouble() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
    return std::nullopt;
}

std::optional<std::string> Value::asString() const {
    if (auto p = std::get_if<std::string>(&v_)) return *p;
    return std::nullopt;
}

std::optional<Value::Date> Value::asDate() const {
    if (auto p = std::get_if<Date>(&v_)) return *p;
    return std::nullopt;
}

const Value* Value::find(const std::string& key) const {
    auto dict = asDictionary();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

// ---- JSON ----

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const Value::Bytes& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = bytes[i] << 16;
        if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
    }
    return out;
}

nlohmann::json toJson(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: return nullptr;
        case Value::Type::Bool: return *v.asBool();
        case Value::Type::Int: return *v.asInt();
        case Value::Type::Double: {
            double d = *v.asDouble();
            // JSON has no infinities or NaN; they are written as null.
            if (!std::isfinite(d)) return nullptr;
            return d;
        }
        case Value::Type::String: return *v.asString();
        case Value::Type::Bytes: return base64(*v.asBytes());
        case Value::Type::Date: return v.asDate()->secondsSince1970;
        case Value::Type::Array: {
            auto arr = nlohmann::json::array();
            for (const auto& item : *v.asArray()) arr.push_back(toJson(item));
            return arr;
        }
        case Value::Type::Dictionary: {
            auto obj = nlohmann::json::object();
            for (const auto& [k, item] : *v.asDictionary()) obj[k] = toJson(item);
            return obj;
        }
    }
    return nullptr;
}

Value fromJson(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(j.get<long long>());
        case nlohmann::json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
            return Value(static_cast<long long>(u));
        }
        case nlohmann::json::value_t::number_float: return Value(j.get<double>());
        case nlohmann::json::value_t::string: return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Value::Array arr;
            arr.reserve(j.size());
            for (const auto& item : j) arr.push_back(fromJson(item));
            return Value(std::move(arr));
        }
        case nlohmann::json::value_t::object: {
            Value::Dictionary dict;
            for (auto it = j.begin(); it != j.end(); ++it) dict.emplace(it.key(), fromJson(it.value()));
            return Value(std::move(dict));
        }
        default: return Value();
    }
}

}  // namespace

std::string Value::toJSON(bool pretty) const {
    return toJson(*this).dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Value> Value::fromJSON(std::string_view text, std::string* error) {
    // Deeply nested input is refused rather than recursed into without bound.
    constexpr int kMaxDepth = 512;
    int depth = 0;
    bool tooDeep = false;
    nlohmann::json::parser_callback_t limit = [&](int d, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) {
            depth = d;
            if (d > kMaxDepth) tooDeep = true;
        }
        return !tooDeep;
    };
    auto j = nlohmann::json::parse(text.begin(), text.end(), limit, false);
    if (tooDeep) {
        if (error) *error = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return std::nullopt;
    }
    if (j.is_discarded()) {
        if (error) *error = "invalid JSON";
        return std::nullopt;
    }
    (void)depth;
    return fromJson(j);
}

// ---- Property lists ----

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr double kPlistEpoch = 978307200.0;

struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

plist_t toPlist(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: return plist_new_string("");
        case Value::Type::Bool: return plist_new_bool(*v.asBool() ? 1 : 0);
        case Value::Type::Int: return plist_new_uint(static_cast<std::uint64_t>(*v.asInt()));
        case Value::Type::Double: return plist_new_real(*v.asDouble());
        case Value::Type::String: return plist_new_string(v.asString()->c_str());
        case Value::Type::Bytes: {
            const auto& b = *v.asBytes();
            return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
        }
        case Value::Type::Date: {
            double rel = v.asDate()->secondsSince1970 - kPlistEpoch;
            double sec = std::floor(rel);
            return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(std::lround((rel - sec) * 1e6)));
        }
        case Value::Type::Array: {
            plist_t arr = plist_new_array();
            for (const auto& item : *v.asArray()) plist_array_append_item(arr, toPlist(item));
            return arr;
        }
        case Value::Type::Dictionary: {
            plist_t dict = plist_new_dict();
            for (const auto& [k, item] : *v.asDictionary()) plist_dict_set_item(dict, k.c_str(), toPlist(item));
            return dict;
        }
    }
    return plist_new_string("");
}

std::optional<Value> fromPlistNode(plist_t node, int depth) {
    if (!node || depth > 512) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // The library keeps integers unsigned; negative values come back
            // through their two's complement.
            return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            // Read with its length: a string may hold zero bytes, which the
            // library's copying getter refuses by aborting.
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            return Value(std::string(s ? s : "", s ? length : 0));
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            Value::Bytes bytes(d, d + len);
            free(d);
            return Value(std::move(bytes));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return Value(Value::Date{kPlistEpoch + sec + usec / 1e6});
        }
        case PLIST_ARRAY: {
            Value::Array arr;
            uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                auto item = fromPlistNode(plist_array_get_item(node, i), depth + 1);
                if (!item) return std::nullopt;
                arr.push_back(std::move(*item));
            }
            return Value(std::move(arr));
        }
        case PLIST_DICT: {
            Value::Dictionary dict;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            while (true) {
                char* key = nullptr;
                plist_t val = nullptr;
                plist_dict_next_item(node, it, &key, &val);
                if (!val) {
                    free(key);
                    break;
                }
                auto item = fromPlistNode(val, depth + 1);
                std::string k = key ? key : "";
                free(key);
                if (!item) {
                    free(it);
                    return std::nullopt;
                }
                dict.insert_or_assign(std::move(k), std::move(*item));
            }
            free(it);
            return Value(std::move(dict));
        }
        case PLIST_UID: {
            uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return Value(static_cast<long long>(u));
        }
        default: return std::nullopt;
    }
}

}  // namespace

std::string Value::toPlistXML() const {
    PlistPtr root(toPlist(*this));
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &xml, &len);
    std::string out(xml ? xml : "", xml ? len : 0);
    plist_to_xml_free(xml);
    return out;
}

Value::Bytes Value::toPlistBinary() const {
    PlistPtr root(toPlist(*this));
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(static_cast<plist_t>(root.get()), &bin, &len);
    Bytes out(bin, bin + (bin ? len : 0));
    plist_to_bin_free(bin);
    return out;
}

std::optional<Value> Value::fromPlist(const Bytes& data, std::string* error) {
    if (data.empty() || data.size() > UINT32_MAX) {
        if (error) *error = "empty or oversized property list";
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(data.data()), static_cast<uint32_t>(data.size()), &raw);
    PlistPtr root(raw);
    auto v = fromPlistNode(raw, 0);
    if (!v && error) *error = "invalid property list";
    return v;
}

}  // namespace rt
