/*
 * Finds the running program's bundle from the executable's own path and serves its Info
 * dictionary, resources and receipt location. The constructor resolves /proc/self/exe, takes its
 * folder as the bundle, reads Info.plist from it and derives the receipt path; when the link
 * cannot be read, every field stays empty. Each accessor and setter holds mutex_. A setter changes
 * only its own field, so setting a new bundle path neither rereads the Info dictionary nor moves
 * the receipt path. current() keeps one instance per runtime.
 */
#include "analytics/foundation/APMMainBundle.h"

#include <fstream>
#include <iterator>

#include "runtime/LocalFile.h"
#include "runtime/Runtime.h"

namespace {

constexpr const char* kReceiptFolder = "_MASReceipt";
constexpr const char* kReceiptName = "receipt";

// A missing file, text that does not parse, or a top-level value that is not a dictionary all give
// an empty dictionary, so construction does not fail on a bad Info.plist.
rt::Value::Dictionary readInfoDictionary(const std::filesystem::path& file) {
    auto text = rt::localfile::readOrSay(file);
    if (!text) return {};
    const rt::Value::Bytes bytes(text->begin(), text->end());
    auto value = rt::Value::fromPlist(bytes);
    if (!value || !value->asDictionary()) return {};
    return *value->asDictionary();
}

}  // namespace

APMMainBundle::APMMainBundle() {
    std::error_code ec;
    executablePath_ = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) bundlePath_ = executablePath_.parent_path();
    if (!bundlePath_.empty()) {
        info_ = readInfoDictionary(bundlePath_ / "Info.plist");
        // Only the path is formed here; whether the receipt file exists is not checked.
        receiptURL_ = (bundlePath_ / kReceiptFolder / kReceiptName).string();
    }
}

APMMainBundle& APMMainBundle::current() { return *rt::Runtime::current().shared<APMMainBundle>(); }

std::filesystem::path APMMainBundle::bundlePath() const {
    std::lock_guard lock(mutex_);
    return bundlePath_;
}

void APMMainBundle::setBundlePath(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    bundlePath_ = path;
}

std::filesystem::path APMMainBundle::executablePath() const {
    std::lock_guard lock(mutex_);
    return executablePath_;
}

void APMMainBundle::setExecutablePath(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    executablePath_ = path;
}

rt::Value::Dictionary APMMainBundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    return info_;
}

void APMMainBundle::setInfoDictionary(rt::Value::Dictionary info) {
    std::lock_guard lock(mutex_);
    info_ = std::move(info);
}

std::optional<std::string> APMMainBundle::appStoreReceiptURL() const {
    std::lock_guard lock(mutex_);
    return receiptURL_;
}

void APMMainBundle::setAppStoreReceiptURL(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    receiptURL_ = std::move(url);
}

std::optional<std::filesystem::path> APMMainBundle::pathForResource(const std::string& name,
                                                                    const std::string& type) const {
    // An empty type means the name is used alone; for example, ("Settings", "") looks for
    // "Settings".
    const std::string file = type.empty() ? name : name + "." + type;
    // bundlePath() copies the path under the lock, so the file checks below run without holding
    // it.
    const auto base = bundlePath();
    if (base.empty()) return std::nullopt;
    std::error_code ec;
    // The resources folder is searched before the bundle root. A filesystem error counts as not
    // found.
    for (const auto& candidate : {base / "resources" / file, base / file}) {
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

bool APMMainBundle::containsItem(const std::string& name) const {
    const auto base = bundlePath();
    std::error_code ec;
    // An unknown bundle path answers false without touching the filesystem.
    return !base.empty() && std::filesystem::exists(base / name, ec);
}
