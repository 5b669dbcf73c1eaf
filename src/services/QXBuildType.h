#pragma once

// The kinds of build, named in the session-log banner and for the crash
// reporter.
enum class QXBuildType { debug, release, appStore };

inline const char* rawValue(QXBuildType type) {
    switch (type) {
        case QXBuildType::debug: return "debug";
        case QXBuildType::release: return "release";
        case QXBuildType::appStore: return "appStore";
    }
    return "release";
}
