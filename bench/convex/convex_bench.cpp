// One Convex query round trip against the local double: the client's share of every backend call (argument
// encoding, the query-set change, the Transition, decoding and the removal that follows).
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <benchmark/benchmark.h>

#include "apps/service/src/convex/client.hpp"
#include "tests/doubles/convex/convex_double.hpp"

namespace zantrove {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

void BM_QueryRoundTrip(benchmark::State& state) {
    testing::ConvexDouble convex;
    Json billing{{"plan", "trial"}, {"granted", false}};
    convex.on("users:me", testing::ConvexReply::of(Json{
                              {"id", "user_1"}, {"email", "dev@example.com"}, {"name", "Dev"}, {"billing", billing}}));
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    {
        auto client = asio::co_spawn(io, ConvexClient::open(io.get_executor(), convex.url()), asio::use_future).get();
        ConvexArgs args{{"trace", ConvexValue("0123456789abcdef0123456789abcdef")}};
        for (auto _ : state) {
            auto result = asio::co_spawn(io, client.query("users:me", args), asio::use_future).get();
            benchmark::DoNotOptimize(result);
        }
    }
    work.reset();
    runner.join();
}
BENCHMARK(BM_QueryRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zantrove
