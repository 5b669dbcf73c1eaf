/*
 * Serves this app copy's installation ID from the user-defaults suite. When the suite holds no ID
 * of the right length, it makes one from the secure random source and stores it, all under one
 * mutex. The ID, or an error when none could be made, always reaches the completion asynchronously
 * on the global queue. The static accessors reach the single instance per runtime through the
 * engine seam.
 */
#include "analytics/interface/RIDInstallations.h"

#include <openssl/rand.h>

#include <array>
#include <mutex>

#include "analytics/engine/APMEngineSeam.h"
#include "runtime/Runtime.h"

namespace {

constexpr char kBase64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::optional<std::string> makeInstallationID() {
    std::array<unsigned char, RIDLocalInstallations::kIDLength> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    std::string id;
    // Each random byte becomes one character, so 22 bytes give 22 characters. Because 256 is a
    // multiple of 64, every character is equally likely.
    for (unsigned char byte : bytes) id.push_back(kBase64URL[byte % 64]);
    return id;
}

// Two first asks at once must not make two IDs.
std::mutex gIDMutex;

using Seam = APMEngineSeam<RIDInstallations, RIDLocalInstallations>;

}  // namespace

std::shared_ptr<RIDInstallations> RIDInstallations::installations() { return Seam::current(); }

void RIDInstallations::install(std::shared_ptr<RIDInstallations> installations) { Seam::install(std::move(installations)); }

void RIDLocalInstallations::installationIDWithCompletion(Completion completion) {
    // With nothing to deliver to, no ID is read or made.
    if (!completion) return;
    auto& runtime = rt::Runtime::current();
    std::optional<std::string> id;
    {
        // The lock covers the read, the check and the write, so two first calls share one stored
        // ID.
        std::lock_guard lock(gIDMutex);
        auto& suite = runtime.userDefaults(kSuiteName);
        id = suite.string(kIDKey);
        // A stored value of any other length, such as an empty string, is replaced with a fresh
        // ID.
        if (!id || id->size() != kIDLength) {
            id = makeInstallationID();
            // The ID is stored only when it was made, so after a random-source failure the next
            // call tries again.
            if (id) suite.set(kIDKey, rt::Value(*id));
        }
    }
    std::optional<APMError> error;
    if (!id) error = APMError::apm_errorWithCode(1, "The secure random source failed; no installation ID was made");
    // The lock is released before dispatch, and the completion runs on the global queue even when
    // the ID was already stored.
    runtime.global().async([completion = std::move(completion), id, error] { completion(id, error); });
}
