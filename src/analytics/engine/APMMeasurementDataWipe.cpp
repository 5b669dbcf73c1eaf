/*
 * Wipes analytics state on the worker queue in a fixed order. First the on-device conversion
 * counts, then the persisted configuration (after its app ID is saved), the monitoring data and,
 * under DMA consent, the stored consent settings. Then the database, and last the identity's
 * identifiers. An open database is reset in place and a fresh session reporter is built over the
 * cleared persisted configuration; with no database open, its file is deleted instead. install and
 * current go through an engine seam whose second type is this class itself.
 */
#include "analytics/engine/APMMeasurementDataWipe.h"

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMEngineSeam.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementOnDeviceConversion.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/storage/APMDatabase.h"

namespace {

using Seam = APMEngineSeam<APMMeasurementDataWipe, APMMeasurementDataWipe>;

}  // namespace

bool APMMeasurementDataWipe::wipeoutAnalyticsDataAndResetComponents(APMMeasurement& measurement) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("wipeoutAnalyticsDataAndResetComponents");
    auto log = APMMeasurement::monitor();
    log->logWithLevel(kLevelNotice, 23171, "Resetting App Measurement data");
    APMMeasurementOnDeviceConversion::current()->resetPSMCounts(measurement);

    auto persisted = measurement.persistedConfig();
    // Reported with the next first open, which the wipe makes due again.
    measurement.setPreviousVUVAppID(persisted->appIDFromVUV());
    persisted->clearValues();
    log->clearMonitoringData();

    auto config = measurement.remoteConfigInstance();
    // Falls back to the default remote configuration when none is loaded, so a wipe during
    // start-up still sees a DMA setting.
    const bool dmaConsentEnabled = (config ? config : APMRemoteConfig::defaultInstance())->DMAConsentEnabled();
    // Only an ad-personalization value that is actually set is cleared, and the default and
    // delegated consent settings go with it.
    if (dmaConsentEnabled && APMConsentSettingsUtil::adPersonalization()) {
        APMConsentSettingsUtil::unsetAdPersonalization();
        APMConsentSettingsUtil::setDefaultSettings(std::nullopt);
        APMConsentSettingsUtil::setDelegatedSettings(std::nullopt);
    }

    if (auto database = measurement.database()) {
        APMError error;
        if (!database->reset(&error)) {
            log->logWithLevel(kLevelCritical, 23209, "Failed to reset database", error);
            // Returning here skips the remote config reset and the identity renewal, so the
            // caller's retry finds the identifiers unchanged.
            return false;
        }
        if (config) config->reset();
        // The reporter is built from the persisted configuration cleared above, and it reports
        // only while the measurement is enabled.
        auto reporter = APMSessionReporter::initWithPersistedConfig(persisted);
        if (reporter) reporter->setReportingEnabled(measurement.isEnabled());
        measurement.setSessionReporter(std::move(reporter));
    } else {
        // A wipe during the component initialisation: the database is not
        // open yet, so its file goes.
        APMError error;
        // With no data path the empty string is passed, and the delete result alone decides
        // whether anything is logged.
        const std::string path = APMMeasurementDataPath(measurement.databaseName()).value_or("");
        // A failed delete whose error has neither a code nor a description is not logged.
        if (!APMDeleteFileAtPath(path, &error) && (error.code != 0 || !error.description.empty())) {
            log->logWithLevel(kLevelCritical, 23014, "Failed to delete old database file. Error", error);
        }
    }

    auto identity = measurement.identity();
    // The shared identity stands in when the measurement has none of its own.
    if (!identity) identity = APMIdentity::sharedInstance();
    if (identity) {
        // Identifiers are brought up to date and waited for before the ephemeral ID and stitching
        // token are reset.
        identity->updateIdentifiersAndWait();
        identity->resetEphemeralAppInstanceID();
        identity->resetSessionStitchingToken();
    }
    return true;
}

void APMMeasurementDataWipe::install(std::shared_ptr<APMMeasurementDataWipe> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementDataWipe> APMMeasurementDataWipe::current() { return Seam::current(); }
