#include "services/ConnectedGlassInfo.h"

std::shared_ptr<ConnectedGlassInfo> ConnectedGlassInfo::makeDefault() { return std::make_shared<StoredGlassInfo>(); }
