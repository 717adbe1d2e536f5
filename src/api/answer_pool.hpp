#pragma once
// Where the large reads write their answers out, and the turns they take
// (answer_off_strand.hpp).

namespace zx4 {

class BlockingPool;
class SerialGate;

struct AnswerPool {
  BlockingPool* pool = nullptr;  // Runtime::answers
  SerialGate* turns = nullptr;   // Runtime::answerTurns
};

}  // namespace zx4
