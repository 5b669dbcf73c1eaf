#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/Value.h"
#include "services/QXError.h"
#include "services/QXRequest.h"
#include "services/Result.h"

// The answer of one service request as callers see it: what was sent, what
// came back, and the outcome.
template <class Success, class Failure>
struct CommonResponse {
    CommonResponse(std::optional<URLRequest> request_, std::optional<HTTPURLResponse> response_,
                   std::optional<std::vector<std::uint8_t>> data_, Result<Success, Failure> result_, bool isCacheData_)
        : request(std::move(request_)),
          response(std::move(response_)),
          data(std::move(data_)),
          result(std::move(result_)),
          isCacheData(isCacheData_) {}

    std::optional<URLRequest> request;
    std::optional<HTTPURLResponse> response;
    std::optional<std::vector<std::uint8_t>> data;
    Result<Success, Failure> result;
    // The decoded JSON object on success.
    std::optional<rt::Value> decryptedResult;
    bool isCacheData = false;
};

// What the network client hands its callers: a JSON object (or nothing, for
// an empty answer) on success, a QXError otherwise.
using QXResponse = CommonResponse<std::optional<rt::Value>, QXError>;
