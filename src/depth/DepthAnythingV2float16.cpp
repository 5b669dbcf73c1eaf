/*
 * Locates the bundled network file, loads it through the platform loader and runs predictions,
 * passing each loader or network error back to the caller as the error side of a DepthResult.
 */
#include "depth/DepthAnythingV2float16.h"

#include "depth/FatalError.h"
#include "services/Bundle.h"

std::filesystem::path DepthAnythingV2float16::modelURL() {
    auto url = Bundle::pathForResource(kResourceName, kResourceExtension);
    if (!url) fatalError(std::string("The resource ") + kResourceName + "." + kResourceExtension + " is missing");
    return *url;
}

platform::DepthResult<std::unique_ptr<DepthAnythingV2float16>> DepthAnythingV2float16::make(
    platform::DepthNetworkLoader& loader, const MLModelConfiguration& configuration) {
    // A missing resource stops in modelURL before the loader is asked.
    auto loaded = loader.load(modelURL(), configuration.computeUnits);
    if (auto* error = std::get_if<platform::DepthNetworkError>(&loaded)) return *error;
    return std::make_unique<DepthAnythingV2float16>(std::get<std::shared_ptr<platform::DepthNetwork>>(loaded));
}

platform::DepthResult<DepthAnythingV2float16Output> DepthAnythingV2float16::prediction(
    const DepthAnythingV2float16Input& input) const {
    auto result = model->prediction(input);
    if (auto* error = std::get_if<platform::DepthNetworkError>(&result)) return *error;
    // The output keeps the network's feature provider and forwards feature names and values to it.
    return DepthAnythingV2float16Output(std::get<std::shared_ptr<const platform::DepthFeatureProvider>>(result));
}
