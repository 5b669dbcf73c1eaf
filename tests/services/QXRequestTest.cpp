/*
 * Exercises QXRequest, which turns a domain, path, method and parameters into a URLRequest through
 * asURLRequest() and can then compute a signature from that built request. It also covers the URL
 * helper used for addresses and queries. The fixture pins the virtual clock and the process time
 * zone and sets the serial number and preferred languages, so the Date, SN and Language headers
 * are fixed. Golden tests compare the exact string to sign and the whole header set. The others
 * cover time zones, empty parameters, the encoding chosen at construction, unsigned requests,
 * header fallbacks, build failures and the text form of GET parameter values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NetworkFixture.h"
#include "services/Digest.h"
#include "services/QXRequest.h"
#include "services/URL.h"

namespace {

using testsupport::NetworkTest;
using testsupport::ScopedTimeZone;

// 2024-01-01 12:00:00 UTC, a Monday.
constexpr double kNoonNewYear2024 = 1704110400.0;
// The fixed clock value as it appears in the fixture's zone, eight hours behind UTC, with the zone
// abbreviation the signature date prints.
constexpr const char* kPacificDate = "Mon, 01 Jan 2024 04:00:00 PST";

class QXRequestTest : public NetworkTest {
protected:
    // The zone guard is a member initialised before the body runs, so every request built in a
    // test sees the same zone.
    QXRequestTest() : zone_("America/Los_Angeles") {
        runtime().virtualClock().setWallTime(kNoonNewYear2024);
        // The serial and the first language feed the SN and Language headers. ja-JP is listed
        // first to show that only the first entry is sent.
        glass->sn = "QX123";
        systemInfo->languages = {"ja-JP", "en-US"};
    }

    // On a build error this fails the current test but still returns an empty request, so callers
    // never dereference an empty result.
    static URLRequest build(const QXRequest& request) {
        auto built = request.asURLRequest();
        EXPECT_TRUE(built.isSuccess());
        return built.isSuccess() ? *built.value() : URLRequest{};
    }
    static std::string bodyText(const URLRequest& request) {
        return request.body ? std::string(request.body->begin(), request.body->end()) : std::string("<none>");
    }

    ScopedTimeZone zone_;
};

TEST_F(QXRequestTest, GoldenSignedPost) {
    // The request asks for urlEncoding, yet the body below is JSON with its keys sorted, because a
    // POST is always encoded as JSON.
    QXRequest request(domainType::cloud, "/api/v1/system/firmwarelist", HTTPMethod::post,
                      rt::Value::Dictionary{{"type", "1"}, {"pid", 4113}, {"SN", "QX123"}},
                      ParamEncodingType::urlEncoding, false, 10.0);
    const URLRequest built = build(request);
    const auto signature = request.signature(built);
    ASSERT_TRUE(signature);
    // A POST signs the method, the path, the MD5 hex of the JSON body and the Date header value,
    // each followed by a line feed, and then an empty parameter line.
    EXPECT_EQ(signature->stringToSign, std::string("POST\n/api/v1/system/firmwarelist\n"
                                                   "0a890e259754ec869b2e853a8ed00997\n") +
                                           kPacificDate + "\n");

    EXPECT_EQ(built.method, "POST");
    EXPECT_EQ(built.url, server.url("/api/v1/system/firmwarelist"));
    EXPECT_EQ(built.timeoutInterval, 10.0);
    EXPECT_EQ(bodyText(built), R"({"SN":"QX123","pid":4113,"type":"1"})");
    // The headers must match as a whole: SN, the JSON Content-Type, Authorization with its key id
    // and hex signature, Date and Language.
    const platform::HttpHeaders expected{
        {"SN", "QX123"},
        {"Content-Type", "application/json"},
        {"Authorization", "Quorix ak_Bv5xMi8ZoD2tLg4RyE9c e3dd3aa0bccc75f08dbb6746f8ba1667719ce92e"},
        {"Date", kPacificDate},
        {"Language", "ja-JP"},
    };
    EXPECT_EQ(built.headers, expected);
}

TEST_F(QXRequestTest, GoldenSignedGet) {
    // Keys sort as plain text, the empty key is left out, numbers are decimal.
    QXRequest request(domainType::app, "/api/v1/alog", HTTPMethod::get,
                      rt::Value::Dictionary{{"b", "2"}, {"a", 1}, {"aa", "x"}, {"", "skip"}},
                      ParamEncodingType::urlEncoding, false, 10.0);
    const URLRequest built = build(request);
    const auto signature = request.signature(built);
    ASSERT_TRUE(signature);
    // A GET has an empty digest line and ends with name=value pairs sorted by name and joined by
    // &. With the same prefix, "a" sorts before "aa".
    EXPECT_EQ(signature->stringToSign, std::string("GET\n/api/v1/alog\n\n") + kPacificDate + "\na=1&aa=x&b=2");

    EXPECT_EQ(built.method, "GET");
    EXPECT_FALSE(built.body);
    EXPECT_EQ(URL::parse(built.url)->path(), "/api/v1/alog");
    EXPECT_EQ(URL::parse(built.url)->queryValue("aa"), "x");
    // There is no Content-Type here, since a GET carries no body.
    const platform::HttpHeaders expected{
        {"SN", "QX123"},
        {"Authorization", "Quorix ak_Tq7mWz2LpR4vNc8XbK5h f5573239516f7e0af87c10909a3fee720c1e5547"},
        {"Date", kPacificDate},
        {"Language", "ja-JP"},
    };
    EXPECT_EQ(built.headers, expected);
}

TEST_F(QXRequestTest, SignatureDateFollowsTheCurrentTimeZone) {
    struct Case {
        const char* zone;
        const char* date;
    };
    // The same instant in each zone. Zones with a known abbreviation print it, the others print a
    // GMT offset, and the +14 zone moves the weekday and day forward.
    for (const Case& c : {Case{"UTC", "Mon, 01 Jan 2024 12:00:00 UTC"},
                          Case{"America/New_York", "Mon, 01 Jan 2024 07:00:00 EST"},
                          Case{"Asia/Tokyo", "Mon, 01 Jan 2024 21:00:00 GMT+9"},
                          Case{"Pacific/Kiritimati", "Tue, 02 Jan 2024 02:00:00 GMT+14"}}) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(signatureDateString(kNoonNewYear2024), c.date) << c.zone;
    }
}

TEST_F(QXRequestTest, EmptyParametersStillSign) {
    // A GET without parameters ends in the date, a line feed and nothing.
    QXRequest get(domainType::cloud, "/api/v1/x", HTTPMethod::get, std::nullopt, ParamEncodingType::urlEncoding, false, 10);
    auto getSignature = get.signature(build(get));
    ASSERT_TRUE(getSignature);
    EXPECT_EQ(getSignature->stringToSign, std::string("GET\n/api/v1/x\n\n") + kPacificDate + "\n");
    // The URL stays bare, with no trailing question mark.
    EXPECT_EQ(build(get).url, server.url("/api/v1/x")) << "no empty query is added";

    // A POST of an empty dictionary has the body {} and signs its digest.
    QXRequest post(domainType::cloud, "/api/v1/x", HTTPMethod::post, rt::Value::Dictionary{},
                   ParamEncodingType::jsonEncoding, false, 10);
    const URLRequest built = build(post);
    EXPECT_EQ(bodyText(built), "{}");
    // The digest line is the MD5 of the two-byte body {}, not the empty line a GET has.
    EXPECT_EQ(post.signature(built)->stringToSign,
              std::string("POST\n/api/v1/x\n") + digest::md5(std::string_view("{}")) + "\n" + kPacificDate + "\n");
}

TEST_F(QXRequestTest, ConstructionMergesParametersAndForcesJSONForPost) {
    // urlEncoding is replaced by jsonEncoding for a POST, and absent parameters become an empty
    // dictionary. The true argument shows up as userCache.
    QXRequest post(domainType::app, "/p", HTTPMethod::post, std::nullopt, ParamEncodingType::urlEncoding, true, 3);
    EXPECT_EQ(post.encoding, ParamEncodingType::jsonEncoding);
    ASSERT_TRUE(post.parameters);
    EXPECT_TRUE(post.parameters->empty()) << "parameters are present even when none were passed";
    // query stays empty for a POST. Only the GET below copies its parameters into query.
    EXPECT_FALSE(post.query);
    EXPECT_FALSE(post.privateCacheKey);
    EXPECT_TRUE(post.userCache);

    const rt::Value::Dictionary passed{{"k", "v"}};
    // For a GET the given encoding is kept, and parameters and query both equal the passed
    // dictionary.
    QXRequest get(domainType::app, "/p", HTTPMethod::get, passed, ParamEncodingType::urlEncoding, false, 3);
    EXPECT_EQ(get.encoding, ParamEncodingType::urlEncoding);
    EXPECT_EQ(get.parameters, passed);
    EXPECT_EQ(get.query, passed);
}

TEST_F(QXRequestTest, RequestsWithoutASignature) {
    // Methods other than GET and POST, and a POST whose raw data leaves it
    // without a body, go out without "Authorization" and "Date".
    const std::vector<QXRequest> requests{
        QXRequest(domainType::app, "/p", HTTPMethod::put, rt::Value::Dictionary{{"a", 1}},
                  ParamEncodingType::urlEncoding, false, 10),
        QXRequest(domainType::app, "/p", HTTPMethod::delete_, std::nullopt, ParamEncodingType::urlEncoding, false, 10),
        QXRequest(domainType::app, "/p", HTTPMethod::post, rt::Value::Dictionary{{"a", 1}},
                  ParamEncodingType::jsonEncoding, false, 10, std::vector<std::uint8_t>{1, 2, 3}),
    };
    for (const auto& request : requests) {
        const URLRequest built = build(request);
        EXPECT_FALSE(request.signature(built)) << request.method.rawValue;
        EXPECT_FALSE(headerValue(built.headers, "Authorization")) << request.method.rawValue;
        EXPECT_FALSE(headerValue(built.headers, "Date")) << request.method.rawValue;
        EXPECT_EQ(headerValue(built.headers, "SN"), "QX123");
        EXPECT_EQ(headerValue(built.headers, "Language"), "ja-JP");
    }
    // A PUT carries its parameters as a form body.
    EXPECT_EQ(bodyText(build(requests[0])), "a=1");
    // The POST given raw bytes has no body even though it also has parameters.
    EXPECT_EQ(bodyText(build(requests[2])), "<none>");
}

TEST_F(QXRequestTest, SerialNumberAndLanguageFallbacks) {
    // With an empty serial and no languages, the headers fall back to NA and en-US.
    glass->sn.clear();
    systemInfo->languages.clear();
    QXRequest request(domainType::app, "/p", HTTPMethod::post, std::nullopt, ParamEncodingType::jsonEncoding, false, 10);
    const URLRequest built = build(request);
    EXPECT_EQ(headerValue(built.headers, "SN"), "NA");
    EXPECT_EQ(headerValue(built.headers, "Language"), "en-US");
}

TEST_F(QXRequestTest, BuildFailures) {
    // Parameters JSON cannot carry fail the encoding; nothing is signed.
    QXRequest notANumber(domainType::app, "/p", HTTPMethod::post,
                         rt::Value::Dictionary{{"x", std::numeric_limits<double>::quiet_NaN()}},
                         ParamEncodingType::jsonEncoding, false, 10);
    EXPECT_FALSE(notANumber.asURLRequest().isSuccess());
    QXRequest bytes(domainType::app, "/p", HTTPMethod::post,
                    rt::Value::Dictionary{{"x", rt::Value::Bytes{1}}}, ParamEncodingType::jsonEncoding, false, 10);
    EXPECT_FALSE(bytes.asURLRequest().isSuccess());

    // The app base address is read from user defaults under this key, so an unparsable value makes
    // the build fail.
    runtime().standardUserDefaults().set(ServiceConfiguration::kAppServiceBaseKey, "not a base address");
    QXRequest badBase(domainType::app, "/p", HTTPMethod::post, std::nullopt, ParamEncodingType::jsonEncoding, false, 10);
    EXPECT_FALSE(badBase.asURLRequest().isSuccess());
}

TEST_F(QXRequestTest, GetParameterText) {
    struct Case {
        rt::Value value;
        const char* text;
    };
    // Strings pass through unquoted, numbers print in decimal with a whole double keeping its
    // ".0", booleans print as words, and arrays print as compact JSON.
    for (const Case& c : {Case{"plain text", "plain text"}, Case{-42, "-42"}, Case{1.5, "1.5"}, Case{2.0, "2.0"},
                          Case{true, "true"}, Case{rt::Value::Array{1, "a"}, R"([1,"a"])"}})
        EXPECT_EQ(signatureText(c.value), c.text);
}

TEST(URLTest, ParsingAndParts) {
    // These fail to parse: an empty string, a space in the host, a bad percent escape, and an
    // out-of-range port.
    EXPECT_FALSE(URL::parse(""));
    EXPECT_FALSE(URL::parse("http://a b/"));
    EXPECT_FALSE(URL::parse("http://host/%zz"));
    EXPECT_FALSE(URL::parse("http://host:99999/"));

    // A parsed URL keeps the host's case, decodes the path, and decodes each query value, so %26
    // reads back as &.
    auto url = URL::parse("https://Example.com:8443/a%20b/c?x=1&y=%26#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "Example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a b/c");
    EXPECT_EQ(url->queryValue("y"), "&");
    EXPECT_TRUE(url->isWebAddress());

    // Whether or not these parse, none counts as a web address. The three-slash http form has an
    // empty host.
    for (const char* other : {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x", "relative/path", "http:///x"})
        EXPECT_FALSE(URL::parse(other) && URL::parse(other)->isWebAddress()) << other;
}

TEST(URLTest, QueryItemConveniences) {
    // One name repeated and one bare item without "=" in the same query.
    auto url = *URL::parse("https://h/p?a=1&flag&a=2");
    EXPECT_EQ(url.queryValue("a"), "1") << "the first item of that name";
    EXPECT_EQ(url.queryValue("flag"), std::nullopt) << "an item without a value";
    EXPECT_EQ(url.queryValue("missing"), std::nullopt);
    EXPECT_EQ(URL::parse("https://h/p")->queryValue("a"), std::nullopt);

    // Appended values are percent-encoded, space as %20 and & as %26. An empty value keeps its
    // "=", and the existing items stay as they were.
    auto appended = url.appendingQueryItems({{"b", "x y&z"}, {"c", ""}});
    EXPECT_EQ(appended.absoluteString(), "https://h/p?a=1&flag&a=2&b=x%20y%26z&c=");
    EXPECT_EQ(appended.queryValue("b"), "x y&z");
    EXPECT_EQ(URL::parse("https://h/p")->appendingQueryItems({{"k", "v"}}).absoluteString(), "https://h/p?k=v");

    // A component that starts with a slash joins a host with or without a trailing slash using
    // exactly one slash.
    EXPECT_EQ(URL::parse("https://h")->appendingPathComponent("/api/v1").absoluteString(), "https://h/api/v1");
    EXPECT_EQ(URL::parse("https://h/")->appendingPathComponent("/api/v1").absoluteString(), "https://h/api/v1");
}

}  // namespace
