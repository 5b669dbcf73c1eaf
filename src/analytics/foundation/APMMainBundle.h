#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/Value.h"

// The application's bundle as the SDK sees it: the folder the program was
// installed in, its Info dictionary ("Info.plist" in that folder, when there
// is one), its resources, its main executable and the place of its store
// receipt. One per runtime; tests point it at a folder of their own.
class APMMainBundle {
public:
    APMMainBundle();  // the running program

    static APMMainBundle& current();

    std::filesystem::path bundlePath() const;
    void setBundlePath(const std::filesystem::path& path);
    std::filesystem::path executablePath() const;
    void setExecutablePath(const std::filesystem::path& path);
    rt::Value::Dictionary infoDictionary() const;
    void setInfoDictionary(rt::Value::Dictionary info);
    // Where the store puts its receipt; nothing when the bundle has no such
    // place. The file need not exist.
    std::optional<std::string> appStoreReceiptURL() const;
    void setAppStoreReceiptURL(std::optional<std::string> url);

    // The resource "name.type" in the bundle's "resources" folder or in the
    // bundle folder itself, when it exists.
    std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type) const;
    // Whether the bundle folder holds an item of that name.
    bool containsItem(const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::filesystem::path bundlePath_;
    std::filesystem::path executablePath_;
    rt::Value::Dictionary info_;
    std::optional<std::string> receiptURL_;
};
