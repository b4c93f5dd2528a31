#pragma once

class QThreadPool;

namespace wyvra::platform {

// The pool for work that may run longer than a frame: image runs, model loads, speech passes,
// imports and exports, long database reads, decoding a long document. Qt's raster engine splits
// large fills over the global pool and the paint waits for them, so such work never takes one of
// the global pool's threads; `scripts/check-pools` keeps it so.
//
// It has more threads than cores: most long work waits (on the disk, or on the model runtime's
// own threads), and one long job must not hold back the reads a window waits for.
QThreadPool& longWorkPool();

} // namespace wyvra::platform
