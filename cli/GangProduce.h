#pragma once

#include <optional>

namespace kq::cli {

class ProgrammerSession;

/// produce --all: the project's parts on every connected programmer at once (a gang), each
/// programmer independently. With count, count parts on each, back to back; without it (on a
/// terminal) Enter starts a round, one part on every programmer that can take one, q stops. One
/// line per part prefixed with its programmer's port path, a summary per programmer and a total.
/// session is prepared (project and chip); its own programmer link is not opened. Returns the
/// exit status (0 only when every part passed on every programmer).
int runGangProduce(ProgrammerSession& session, std::optional<int> count, bool terminal);

} // namespace kq::cli
