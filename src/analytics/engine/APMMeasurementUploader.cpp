/*
 * Routes install and lookup of the uploader through the engine seam, which keeps one
 * implementation per runtime and otherwise supplies APMMeasurementUpload.
 */
#include "analytics/engine/APMMeasurementUploader.h"

#include "analytics/engine/APMEngineSeam.h"
#include "analytics/engine/APMMeasurementUpload.h"

namespace {

using Seam = APMEngineSeam<APMMeasurementUploader, APMMeasurementUpload>;

}  // namespace

void APMMeasurementUploader::install(std::shared_ptr<APMMeasurementUploader> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementUploader> APMMeasurementUploader::current() { return Seam::current(); }
