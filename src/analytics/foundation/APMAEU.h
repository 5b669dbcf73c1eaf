#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Facts about how the application was installed, read from its main bundle
// (APMMainBundle).
class APMAEU {
public:
    static constexpr const char* kReceiptCheckKey = "RozivideAppStoreReceiptURLCheckEnabled";

    // The bundle's store receipt URL; nothing when the Info dictionary turns
    // the check off.
    static std::optional<std::string> appStoreRURL();
    // A sandbox or test install.
    static bool isASRS();
    static bool isNOD() { return false; }
    // An App Store distribution build.
    static bool isFAS();
    // The code runs in an application extension.
    static bool isAEX();
    static std::string deviceModel();
    static std::string systemVersion();

    // Whether the executable is a program image carrying an encryption
    // command with a non-zero encryption identifier. Images of other formats
    // carry none.
    static bool executableIsEncrypted(const std::filesystem::path& executable);
};
