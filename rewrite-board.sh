#!/bin/bash
# The board record of the shared state is held by pointer (HalState::board,
# storage in HalModuleState::boardRecord): rewrites every access to it,
#   X->board.m / X.board.m  ->  X->board->m / X.board->m
#   &X->board               ->  X->board
#   RcvBoardState& b = X->board;  ->  RcvBoardState& b = *X->board;
# A byte copy of a whole state (named "before") reads its own copy of the
# record: before.board.m -> before.boardRecord.m.
# Run from the top of the tree; it is idempotent.
set -euo pipefail
cd "$(dirname "$0")"
files=$(grep -rlE '(->|\.)board\b' hal apps tests bench --include='*.cpp' --include='*.h' || true)
[ -n "$files" ] || exit 0
perl -pi -e '
    s/\bbefore\.board\./before.boardRecord./g;
    s/(->|\.)board\./$1board->/g;
    s/&(\w+)->board\b(?!->|\.|\[)/$1->board/g;
    s/(RcvBoardState&\s+\w+\s*=\s*)(\w+)->board;/$1*$2->board;/g;
' $files
