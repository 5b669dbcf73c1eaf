#include "analytics/foundation/APMAEU.h"

#include <sys/utsname.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "analytics/foundation/APMMainBundle.h"
#include "runtime/Runtime.h"

namespace {

constexpr std::uint32_t kMagic32 = 0xfeedface;
constexpr std::uint32_t kMagic64 = 0xfeedfacf;
constexpr std::uint32_t kFileTypeExecute = 0x2;
constexpr std::uint32_t kCommandEncryptionInfo = 0x21;
constexpr std::uint32_t kCommandEncryptionInfo64 = 0x2C;
constexpr std::size_t kHeaderSize32 = 28;
constexpr std::size_t kHeaderSize64 = 32;
constexpr std::size_t kCryptIDOffset = 16;  // cmd, cmdsize, cryptoff, cryptsize, cryptid

// The encryption fact is a property of the running program, so it is worked
// out once (per runtime, which is one process outside tests).
struct EncryptionFact {
    std::once_flag once;
    bool encrypted = false;
};

// The system's version cannot change under a running program, and every
// stored event's metadata carries it: it is read from the file once (per
// runtime).
struct SystemVersionFact {
    std::once_flag once;
    std::string version;
};

std::string readSystemVersion() {
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string value = line.substr(11);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    struct utsname name {};
    if (uname(&name) != 0) return std::string();
    return name.release;
}

std::uint32_t readU32(const std::vector<unsigned char>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::string lastPathComponent(const std::string& url) {
    std::string path = url;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string trimmedFile(const char* path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

}  // namespace

std::optional<std::string> APMAEU::appStoreRURL() {
    const auto info = APMMainBundle::current().infoDictionary();
    if (auto it = info.find(kReceiptCheckKey); it != info.end()) {
        const rt::Value& flag = it->second;
        if (auto b = flag.asBool(); b && !*b) return std::nullopt;
        if (auto i = flag.asInt(); i && *i == 0) return std::nullopt;
        if (flag.type() == rt::Value::Type::Double && *flag.asDouble() == 0.0) return std::nullopt;
    }
    return APMMainBundle::current().appStoreReceiptURL();
}

bool APMAEU::isASRS() {
    auto url = appStoreRURL();
    return url && lastPathComponent(*url) == "sandboxReceipt";
}

bool APMAEU::isFAS() {
    if (isNOD() || isASRS()) return false;
    APMMainBundle& bundle = APMMainBundle::current();
    if (bundle.containsItem("SC_Info")) return true;
    auto fact = rt::Runtime::current().shared<EncryptionFact>();
    std::call_once(fact->once, [&] { fact->encrypted = executableIsEncrypted(bundle.executablePath()); });
    if (!fact->encrypted) return false;
    return !bundle.pathForResource("embedded", "mobileprovision");
}

bool APMAEU::isAEX() {
    const std::string path = APMMainBundle::current().bundlePath().string();
    const std::string suffix = ".appex";
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string APMAEU::deviceModel() {
    std::string model = trimmedFile("/sys/devices/virtual/dmi/id/product_name");
    if (!model.empty()) return model;
    struct utsname name {};
    if (uname(&name) != 0) return std::string();
    return name.machine;
}

std::string APMAEU::systemVersion() {
    auto fact = rt::Runtime::current().shared<SystemVersionFact>();
    std::call_once(fact->once, [&] { fact->version = readSystemVersion(); });
    return fact->version;
}

bool APMAEU::executableIsEncrypted(const std::filesystem::path& executable) {
    std::ifstream in(executable, std::ios::binary);
    if (!in) return false;
    // Only the header and the load commands that follow it are read.
    std::vector<unsigned char> bytes(kHeaderSize64);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() < static_cast<std::streamsize>(kHeaderSize32)) return false;
    const std::uint32_t magic = readU32(bytes, 0);
    if (magic != kMagic32 && magic != kMagic64) return false;
    const std::size_t headerSize = magic == kMagic64 ? kHeaderSize64 : kHeaderSize32;
    if (static_cast<std::size_t>(in.gcount()) < headerSize || readU32(bytes, 12) != kFileTypeExecute) return false;
    const std::uint32_t commandCount = readU32(bytes, 16);
    const std::uint32_t commandBytes = readU32(bytes, 20);
    bytes.resize(headerSize + commandBytes);
    in.clear();
    in.seekg(static_cast<std::streamoff>(headerSize));
    in.read(reinterpret_cast<char*>(bytes.data() + headerSize), static_cast<std::streamsize>(commandBytes));
    bytes.resize(headerSize + static_cast<std::size_t>(in.gcount()));
    std::size_t offset = headerSize;
    for (std::uint32_t i = 0; i < commandCount; ++i) {
        if (offset + 8 > bytes.size()) return false;
        const std::uint32_t command = readU32(bytes, offset);
        const std::uint32_t size = readU32(bytes, offset + 4);
        if (size < 8 || offset + size > bytes.size()) return false;
        const std::uint32_t wanted = magic == kMagic64 ? kCommandEncryptionInfo64 : kCommandEncryptionInfo;
        if (command == wanted) {
            if (size < kCryptIDOffset + 4) return false;
            return readU32(bytes, offset + kCryptIDOffset) != 0;
        }
        offset += size;
    }
    return false;
}
