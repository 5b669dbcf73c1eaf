#pragma once

// The evaluation times of dynamic and sequence filters gathered during one
// evaluation pass (one bundle). Its contents are kept by the audience
// evaluation; the bundler only makes one per bundle and hands it on.
class APMAudienceTimestampsCache {
public:
    APMAudienceTimestampsCache() = default;
};
