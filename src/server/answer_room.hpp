#pragma once
// What the router asks, on behalf of the connection a request came on, right
// before a route builds its answer and right after: a read for a connection
// that is already gone, or with no room left under the bound on answers held,
// is answered at once without being built, and a large answer counts against
// that bound from the moment it is built (see AnswerHold). Whatever else
// builds an answer for a request asks the same.

#include <optional>

namespace zx4 {

struct HTTPRequest;
struct HTTPResponse;

class AnswerRoom {
 public:
  virtual ~AnswerRoom() = default;
  // None when `request`'s answer may be built; else the answer to give
  // instead.
  virtual std::optional<HTTPResponse> refusal(const HTTPRequest& request) = 0;
  // `response` was built: a large body is held from now on, or, with no
  // room for it, the response becomes the refusal and the body is freed.
  virtual void built(HTTPResponse& response) = 0;
  // Whether the answer about to be built is likely small (its route's last
  // one was; a route not answered yet is not), so that it may be written where its handler runs rather than
  // wait its turn behind large ones. A room that cannot tell says no.
  virtual bool answerLikelySmall() const { return false; }
};

}  // namespace zx4
