// What a client's send queue does when the client reads slower than
// messages arrive, under each route's policy.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/websocket_send_queue.hpp"

namespace zx4 {
namespace {

WebSocketMessage numbered(int number) { return WebSocketMessage::binary(std::to_string(number)); }

// Empties the queue in sending order. An item without a message is a close frame and is written as
// its code, so a test can compare frames of both kinds in one list of strings.
std::vector<std::string> drain(WebSocketSendQueue& queue) {
  std::vector<std::string> left;
  while (!queue.empty()) {
    auto item = queue.pop();
    left.push_back(item.message ? *item.message->payload : "close " + std::to_string(item.closeCode));
  }
  return left;
}

TEST(WebSocketSendQueue, NewestOnlyKeepsTheLastEightAndCountsWhatGaveWay) {
  struct Case {
    int offered;
    int replaced;
  };
  // Eight offers just fit, the ninth pushes out one and twelve push out four. For twelve the
  // expected rest starts at 12 - 7 = 5 and runs to 12.
  for (const Case row : {Case{8, 0}, Case{9, 1}, Case{12, 4}}) {
    WebSocketSendQueue queue(WebSocketSendPolicy::newestOnly(8, {}), 2, 16);  // the server's bounds do not apply
    int replaced = 0;
    for (int i = 1; i <= row.offered; ++i) {
      if (queue.push(numbered(i)) == WebSocketSendQueue::Offer::replacedOldest) ++replaced;
    }
    EXPECT_EQ(replaced, row.replaced) << row.offered;
    std::vector<std::string> newest;
    for (int i = row.offered - 7; i <= row.offered; ++i) newest.push_back(std::to_string(i));
    EXPECT_EQ(drain(queue), newest) << row.offered;
  }
}

TEST(WebSocketSendQueue, NewestOnlyNeverDropsTheCloseFrame) {
  WebSocketSendQueue queue(WebSocketSendPolicy::newestOnly(2, {}), 128, 1 << 20);
  queue.push(numbered(1));
  queue.pushClose(4001, "bus_retired");
  queue.push(numbered(2));
  queue.push(numbered(3));
  // Message 1 gives way although the close frame is behind it, and three entries remain under a
  // limit of two: the close frame takes up no message's place.
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"close 4001", "2", "3"}));
}

TEST(WebSocketSendQueue, TheServerBoundsOverflowInMessagesAndInBytes) {
  // The empty policy leaves the server's bounds in force. An overflowing push is not queued, so
  // the size stays at 2.
  WebSocketSendQueue byCount({}, 2, 1 << 20);
  EXPECT_EQ(byCount.push(numbered(1)), WebSocketSendQueue::Offer::queued);
  EXPECT_EQ(byCount.push(numbered(2)), WebSocketSendQueue::Offer::queued);
  EXPECT_EQ(byCount.push(numbered(3)), WebSocketSendQueue::Offer::overflow);
  EXPECT_EQ(byCount.size(), 2u);

  WebSocketSendQueue byBytes({}, 128, 10);
  // 64 bytes pass the bound of 10 only because the queue is empty; the single byte after it is
  // refused and bytes() stays at 64.
  EXPECT_EQ(byBytes.push(WebSocketMessage::binary(std::string(64, 'x'))), WebSocketSendQueue::Offer::queued);
  EXPECT_EQ(byBytes.push(numbered(2)), WebSocketSendQueue::Offer::overflow);  // one large message fits alone
  EXPECT_EQ(byBytes.bytes(), 64u);
}

}  // namespace
}  // namespace zx4
