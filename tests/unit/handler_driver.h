#pragma once
// Drives a handler without a socket: the request is parsed from its raw head,
// the response hands its bytes to a sink that keeps them, and the handler runs
// on an event loop of its own until it and the response's finish are done.

#include <chrono>
#include <functional>
#include <regex>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "platform/fs.h"
#include "http/cancellation.h"
#include "http/exchange.h"
#include "http/handler.h"
#include "http/request.h"
#include "http/response.h"

namespace handler_driver {

using namespace tovamere;

// Keeps every byte handed over, as the connection would send them.
struct KeepingSink {
    std::string bytes;
    int sends = 0;

    http::ResponseSink sink() {
        return http::ResponseSink{
            .target = this,
            .send = [](void* self, std::span<const std::string_view> pieces, http::Push) -> platform::Async<bool> {
                auto& kept = *static_cast<KeepingSink*>(self);
                ++kept.sends;
                for (std::string_view piece : pieces) kept.bytes += piece;
                return true;
            },
            .sendFile = [](void* self, platform::File& file, std::int64_t offset,
                           std::int64_t length) -> platform::Async<platform::SendFileOutcome> {
                auto& kept = *static_cast<KeepingSink*>(self);
                std::string read(static_cast<std::size_t>(length), '\0');
                if (!platform::readExactlyAt(file, read.data(), read.size(), offset)) {
                    return platform::SendFileOutcome{0, true};
                }
                kept.bytes += read;
                return platform::SendFileOutcome{length, false};
            },
        };
    }
};

// What a handler answered.
struct Answered {
    std::string bytes;          // every byte, head and body
    bool allowsNextRequest = false;
};

// Optional steps while the handler runs, on the loop's thread: `during` is
// called `after` the handler started (the request's cancellation at hand).
struct Meanwhile {
    std::chrono::milliseconds after{0};
    std::function<void(http::Cancellation&)> during;
};

// Runs the request's answer as the connection does (http/exchange.h), step
// by step; a body the answer waits for counts as dropped.
inline Answered run(const http::Handler& handler, std::string_view rawHead, Meanwhile meanwhile = {}) {
    http::HeadParse parsed = http::parseRequestHead(rawHead);
    EXPECT_EQ(parsed.kind, http::HeadProgress::Kind::complete) << rawHead;
    platform::EventLoop loop;
    http::Cancellation cancellation(loop);
    cancellation.beginRequest(nullptr);
    http::Request request(std::move(parsed.head), cancellation, "127.0.0.1:50000");
    http::ResponseSpares spares;
    http::HttpDateCache dates("Sun, 06 Nov 1994 08:49:37 GMT");
    KeepingSink kept;
    Answered answered;
    {
        http::Exchange exchange(handler, request, cancellation, kept.sink(), spares, dates, http::UnreadBody::none);
        platform::TaskScope scope(loop);
        scope.spawn([](http::Exchange& e, Answered& a, platform::EventLoop& l) -> platform::Task<void> {
            for (;;) {
                const http::Exchange::Step step = co_await e.handle();
                if (step == http::Exchange::Step::done) break;
                e.bodyDropped(http::UnreadBody::none);
            }
            for (;;) {
                const http::Exchange::Step step = co_await e.finish();
                if (step == http::Exchange::Step::done) break;
                e.bodyDropped(http::UnreadBody::none);
            }
            a.allowsNextRequest = e.ending().allowsNextRequest;
            l.stop();
        }(exchange, answered, loop));
        platform::Timer step;
        struct Step {
            Meanwhile* what;
            http::Cancellation* cancellation;
        } context{&meanwhile, &cancellation};
        if (meanwhile.during) {
            loop.arm(step, platform::Clock::now() + meanwhile.after, [](void* c) {
                auto& s = *static_cast<Step*>(c);
                s.what->during(*s.cancellation);
            }, &context);
        }
        loop.run();
        EXPECT_EQ(scope.running(), 0u);
    }
    answered.bytes = std::move(kept.bytes);
    return answered;
}

}  // namespace handler_driver
