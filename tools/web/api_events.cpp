// The live stream of a sign-in's daemon events, as server-sent events.
#include <cstdlib>

#include "client/client.h"
#include "web/http.h"
#include "web/reports.h"

namespace orvane::web {

using nlohmann::json;

namespace {

// How long the stream stays silent before it sends a comment, which also finds a browser
// that has gone away.
constexpr std::chrono::seconds kQuiet{15};

struct StreamState {
    std::shared_ptr<WebSession> session;
    std::uint64_t after = 0;
    std::uint64_t ticket = 0;
    bool started = false;
};

std::string EventData(const LoggedEvent& e) {
    const json body = {{"seq", e.seq},
                       {"time", e.time},
                       {"code", e.code},
                       {"name", client::EventName(e.code)},
                       {"text", CleanText(e.text)}};
    // An indent of -1 keeps the JSON on one line, since a line break would end the `data:` field
    // of the event. Bytes that are not UTF-8 are replaced instead of making dump() throw.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A false result reaches httplib through the provider and ends the stream.
bool Write(httplib::DataSink& sink, const std::string& text) {
    return sink.write(text.data(), text.size());
}

}  // namespace

void InstallEventRoutes(httplib::Server& server, const Console&, const Site& site) {
    server.Get(
        site.prefix + "/api/events", [&site](const httplib::Request& req, httplib::Response& res) {
            auto session = Admit(req, res, Gate::kBackground, site);
            if (session == nullptr) {
                return;
            }
            auto state = std::make_shared<StreamState>();
            state->session = session;
            state->ticket = session->OpenStream();
            // A reconnecting browser says where it stopped; a new page may ask for the events
            // after a number it already has.
            std::string from = req.get_header_value("Last-Event-ID");
            if (from.empty()) {
                from = req.get_param_value("after");
            }
            state->after = std::strtoull(from.c_str(), nullptr, 10);
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Accel-Buffering", "no");
            res.set_chunked_content_provider(
                "text/event-stream",
                [state](std::size_t, httplib::DataSink& sink) {
                    if (!state->started) {
                        state->started = true;
                        return Write(sink, "retry: 3000\nevent: hello\ndata: {}\n\n");
                    }
                    WebSession& s = *state->session;
                    const std::vector<LoggedEvent> events = s.events().After(state->after, kQuiet);
                    if (!s.StreamLive(state->ticket)) {
                        // A newer page of the same sign-in took its place: the page is told, so
                        // that it does not reconnect and take the place back.
                        Write(sink, "event: superseded\ndata: {}\n\n");
                        sink.done();
                        return true;
                    }
                    if (s.events().closed() || !s.link().alive()) {
                        const json end = {{"message", s.link().end_reason()}};
                        Write(sink, "event: end\ndata: " +
                                        end.dump(-1, ' ', false, json::error_handler_t::replace) +
                                        "\n\n");
                        sink.done();
                        return true;
                    }
                    if (events.empty()) {
                        return Write(sink, ": quiet\n\n");
                    }
                    std::string out;
                    for (const LoggedEvent& e : events) {
                        state->after = e.seq;
                        out += "id: " + std::to_string(e.seq) +
                               "\nevent: daemon\ndata: " + EventData(e) + "\n\n";
                    }
                    return Write(sink, out);
                },
                [state](bool) { state->session->CloseStream(state->ticket); });
        });
}

}  // namespace orvane::web
