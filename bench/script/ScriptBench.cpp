// The same loops in this runtime and in Lua 5.4, timed in one run, followed
// by a table of the ratios (runtime time / Lua time, medians of several
// repetitions).
//
// Both sides run under the same fixed malloc tunables. Left to itself, glibc
// raises its mmap threshold the first time it frees a large mapped block, so
// one side could get its large buffers as fresh mappings (a page fault per
// page touched, 52,000 in the array push+join loop) while the other reuses
// heap memory: the ratio then measured the allocator's state, not the
// interpreter.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "ScriptNotation.h"
#include "analytics/script/APMPRuntime.h"

namespace {

struct Loop {
    const char* name;
    const char* script;  // the runtime's statement tree, in the test notation
    const char* lua;
};

// Each loop makes 10,000 iterations, which keeps a run under the runtime's
// instruction limit. Arrays are appended to by writing at index length and
// joined by text conversion, the two ways the runtime's core offers.
const Loop kLoops[] = {
    {"arithmetic",
     R"((41 "i" "s") (3 "i" 0) (3 "s" 0)
        (42 (23 (15 "i") 10000) (3 "i" (0 (15 "i") 1)) false
            (46 (3 "s" (0 (15 "s") (25 (26 (15 "i") 3) 7))))) (15 "s"))",
     "local s = 0 local i = 0 while i < 10000 do s = s + (i * 3) % 7 i = i + 1 end return s"},
    {"calls",
     R"((50 "add" (7 "a" "b") (36 (0 (15 "a") (15 "b"))))
        (41 "i" "s") (3 "i" 0) (3 "s" 0)
        (42 (23 (15 "i") 10000) (3 "i" (0 (15 "i") 1)) false (46 (3 "s" (add (15 "s") (15 "i"))))) (15 "s"))",
     "local function add(a, b) return a + b end local s = 0 local i = 0 "
     "while i < 10000 do s = add(s, i) i = i + 1 end return s"},
    {"array_push_join",
     R"((41 "i" "a") (3 "i" 0) (3 "a" (7))
        (42 (23 (15 "i") 10000) (3 "i" (0 (15 "i") 1)) false
            (46 (43 (15 "a") (16 (15 "a") "length") (15 "i"))))
        (16 (0 (15 "a") "") "length"))",
     "local a = {} local i = 0 while i < 10000 do a[#a + 1] = i i = i + 1 end "
     "return #table.concat(a, ',')"},
    {"string_concat",
     R"((41 "i" "s") (3 "i" 0) (3 "s" "")
        (42 (23 (15 "i") 10000) (3 "i" (0 (15 "i") 1)) false (46 (3 "s" (0 (15 "s") "x"))))
        (16 (15 "s") "length"))",
     "local s = '' local i = 0 while i < 10000 do s = s .. 'x' i = i + 1 end return #s"},
    // The three below leave the numeric fast path: calls that recurse, reads
    // and writes of a map's field, and strings built from numbers.
    {"fibonacci_20",
     R"((50 "fib" (7 "n")
            (22 (23 (15 "n") 2) (46 (36 (15 "n"))))
            (36 (0 (fib (37 (15 "n") 1)) (fib (37 (15 "n") 2)))))
        (fib 20))",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(20)"},
    {"object_fields",
     R"((41 "i" "o") (3 "i" 0) (3 "o" (8 "x" 0 "y" 0))
        (42 (23 (15 "i") 10000) (3 "i" (0 (15 "i") 1)) false
            (46 (43 (15 "o") "x" (0 (16 (15 "o") "x") (15 "i")))))
        (16 (15 "o") "x"))",
     "local o = {x = 0, y = 0} local i = 0 while i < 10000 do o.x = o.x + i i = i + 1 end return o.x"},
    {"nested_strings",
     R"((41 "i" "j" "n" "line") (3 "i" 0) (3 "n" 0)
        (42 (23 (15 "i") 100) (3 "i" (0 (15 "i") 1)) false
            (46 (3 "line" "") (3 "j" 0)
                (42 (23 (15 "j") 100) (3 "j" (0 (15 "j") 1)) false
                    (46 (3 "line" (0 (15 "line") (15 "j")))))
                (3 "n" (0 (15 "n") (16 (15 "line") "length")))))
        (15 "n"))",
     "local n = 0 local i = 0 while i < 100 do local line = '' local j = 0 "
     "while j < 100 do line = line .. j j = j + 1 end n = n + #line i = i + 1 end return n"},
};

void runScript(benchmark::State& state, const Loop& loop) {
    APMPRuntime runtime(true);
    const APMPValueList program = scripttest::parse(loop.script);
    for (auto _ : state) {
        runtime.resetInstructionCount();
        APMPErrorSlot error;
        APMPValueRef result = runtime.executeStatements(program, error);
        if (error) {
            state.SkipWithError("the program failed");
            break;
        }
        benchmark::DoNotOptimize(result.get());
        state.counters["result"] = result->doubleValueOrError(error);
        runtime.collectGarbage();
    }
}

void runLua(benchmark::State& state, const Loop& loop) {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    if (luaL_loadstring(lua, loop.lua) != LUA_OK) {
        state.SkipWithError("the Lua chunk does not load");
        lua_close(lua);
        return;
    }
    const int chunk = luaL_ref(lua, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(lua, LUA_REGISTRYINDEX, chunk);
        if (lua_pcall(lua, 0, 1, 0) != LUA_OK) {
            state.SkipWithError("the Lua chunk failed");
            break;
        }
        state.counters["result"] = lua_tonumber(lua, -1);
        lua_pop(lua, 1);
    }
    lua_close(lua);
}

// Keeps each benchmark's median time per iteration over its repetitions, so
// that the ratios printed after the usual report do not follow one noisy run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
                times[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> times;
};

constexpr int kRepetitions = 5;

// Large blocks come from the heap and freed memory stays there, for every
// benchmark alike (32 MiB is the highest threshold glibc accepts on 64 bits).
constexpr int kMmapThresholdBytes = 32 * 1024 * 1024;
constexpr int kTrimThresholdBytes = 2 * kMmapThresholdBytes;

// A sanitizer's allocator takes the place of glibc's and has no such
// tunables; its figures are not compared with anything anyway.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

}  // namespace

int main(int argc, char** argv) {
    if (!kOwnAllocator &&
        (!mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes) || !mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes))) {
        std::fprintf(stderr, "cannot fix the malloc tunables\n");
        return 1;
    }
    for (const Loop& loop : kLoops) {
        benchmark::RegisterBenchmark((std::string("script/") + loop.name).c_str(),
                                     [&loop](benchmark::State& state) { runScript(state, loop); })
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((std::string("lua/") + loop.name).c_str(),
                                     [&loop](benchmark::State& state) { runLua(state, loop); })
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-18s %12s %12s %8s\n", "loop", "script us", "lua us", "ratio");
    for (const Loop& loop : kLoops) {
        auto script = reporter.times.find(std::string("script/") + loop.name);
        auto lua = reporter.times.find(std::string("lua/") + loop.name);
        if (script == reporter.times.end() || lua == reporter.times.end()) continue;
        std::printf("%-18s %12.1f %12.1f %8.2f\n", loop.name, script->second, lua->second,
                    script->second / lua->second);
    }
    benchmark::Shutdown();
    return 0;
}
