#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/messages.hpp"

namespace tessaril::shell {
namespace {

using nlohmann::json;

// The backend end of the bridge with a page that records what it is given. The test thread is
// the UI thread.
struct Harness {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
  std::vector<json> delivered;  // messages the page received, in order
  std::shared_ptr<DispatchQueue> queue;
  std::shared_ptr<Bridge> bridge;

  explicit Harness(std::vector<BoundObject> objects, Bridge::Spawn spawn = {}) {
    queue = std::make_shared<DispatchQueue>([this] {
      std::lock_guard lock(mutex);
      woken = true;
      cv.notify_one();
    });
    Result<Bindings> b = Bindings::create(objects);
    EXPECT_TRUE(b.ok());
    bridge = Bridge::create(
        std::move(*b), queue,
        [this](const std::string& script) {
          const std::string head = "window.__tessarilReceive&&window.__tessarilReceive(";
          std::string literal = script.substr(head.size(), script.size() - head.size() - 2);
          delivered.push_back(json::parse(json::parse(literal).get<std::string>()));
        },
        std::move(spawn));
  }

  // Runs the queue until `count` messages have reached the page. The limit is only there for a
  // broken bridge; a working one reaches the count long before it, however loaded the machine.
  void runUntil(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (delivered.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::unique_lock lock(mutex);
      cv.wait_until(lock, deadline, [&] { return woken; });
      woken = false;
      lock.unlock();
      queue->runPending();
    }
  }
};

std::string call(std::string_view id, std::string_view method, json args = json::array()) {
  return json({{"kind", "call"}, {"id", id}, {"method", method}, {"args", args}}).dump();
}

TEST(Bridge, DeliversAnOperationsEventsInOrderBeforeItsAnswer) {
  std::shared_ptr<Context> context;
  Harness h({{"App", {{"Run", Method::of([&context] {
                         for (int i = 0; i < 50; ++i) {
                           context->emitEvent(
                               "update-progress",
                               std::string("[").append(std::to_string(i)).append("]"));
                         }
                         return std::string("done");
                       })}}}});
  context = h.bridge->context();
  h.bridge->receive(R"({"kind":"ready"})");
  h.bridge->receive(call("1", "App.Run"));
  h.runUntil(51);
  ASSERT_EQ(h.delivered.size(), 51u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(h.delivered[i],
              json({{"kind", "event"}, {"name", "update-progress"}, {"data", {i}}}));
  }
  EXPECT_EQ(h.delivered[50], json({{"kind", "answer"}, {"id", "1"}, {"result", "done"}}));
}

TEST(Bridge, DropsEventsUntilThePageIsReadyAndAnswersOfAReplacedPage) {
  // The operation's task is held here and run when the test chooses: after the page has been
  // replaced, so its answer is certainly produced for the old page.
  std::function<void()> task;
  bool ran = false;
  Harness h({{"App", {{"Wait", Method::of([&ran] {
                         ran = true;
                         return true;
                       })}}}},
            [&task](std::function<void()> t) { task = std::move(t); });
  auto context = h.bridge->context();
  context->emitEvent("e", "[1]");  // no page bridge yet
  h.bridge->receive(R"({"kind":"ready"})");
  h.bridge->receive(call("1", "App.Wait"));
  ASSERT_TRUE(task);
  h.bridge->pageReplaced();
  context->emitEvent("e", "[2]");  // the new page has not reported ready
  h.bridge->receive(R"({"kind":"ready"})");
  std::thread(task).join();  // the answer to the old page is queued from another thread
  ASSERT_TRUE(ran);
  std::thread([&] { context->emitEvent("e", "[3]"); }).join();
  h.queue->runPending();
  ASSERT_EQ(h.delivered.size(), 1u);
  EXPECT_EQ(h.delivered[0]["data"], json({3}));
}

TEST(Bridge, AnswersBadCallsAndKeepsGoing) {
  Harness h({{"App", {{"VerifyFile", Method::of([](std::string, std::string) { return true; })}}}});
  h.bridge->receive(R"({"kind":"ready"})");
  h.bridge->receive("garbage");                                // dropped: nothing to answer
  h.bridge->receive(R"({"kind":"call","id":"1","args":[]})");  // answered at once
  h.bridge->receive(call("2", "App.VerifyFile", {"one"}));
  h.bridge->receive(call("3", "App.Nope"));
  h.bridge->receive(call("4", "App.VerifyFile", {"a", nullptr}));
  h.runUntil(4);
  ASSERT_EQ(h.delivered.size(), 4u);
  std::map<std::string, json> byId;
  for (const json& m : h.delivered) byId[m["id"]] = m;
  EXPECT_EQ(byId["1"]["error"], "call names no method");
  EXPECT_EQ(byId["2"]["error"],
            "error parsing arguments: received 1 arguments to method 'App.VerifyFile', expected 2");
  EXPECT_EQ(byId["3"]["error"], "unknown method 'App.Nope'");
  EXPECT_EQ(byId["4"]["result"], true);
}

TEST(Bridge, PageScriptCarriesTheBoundOperations) {
  auto m = Method::of([] { return true; });
  const BoundObject objects[] = {{"App", {{"UpdateMods", m}, {"VerifyFile", m}}}};
  Result<Bindings> b = Bindings::create(objects);
  ASSERT_TRUE(b.ok());
  std::string script = bridgeScript(*b);
  EXPECT_NE(script.find(R"(const operations = ["App.UpdateMods","App.VerifyFile"];)"),
            std::string::npos);
  EXPECT_NE(channelScript().find("__tessarilSend"), std::string::npos);
}

// The page refuses to send what the backend would not read, so a too large call gets an answer.
TEST(Bridge, PageScriptRefusesWhatTheBackendWouldNotRead) {
  Result<Bindings> b = Bindings::create({});
  ASSERT_TRUE(b.ok());
  std::string script = bridgeScript(*b);
  EXPECT_NE(script.find("const maxMessageBytes = " + std::to_string(kMaxMessageBytes) + ";"),
            std::string::npos)
      << script;
  EXPECT_EQ(script.find("@*/"), std::string::npos) << "a placeholder left in the script";
}

}  // namespace
}  // namespace tessaril::shell
