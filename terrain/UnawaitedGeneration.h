#pragma once

/// While one lives on a thread, the big-chunk generations that thread starts are work nobody
/// waits for (the world generated ahead of its players): their loads and steps run on that
/// thread and on the requests that come to need the same big chunk meanwhile, never on the
/// generation workers, which stay free for the chunks players ask for.
class UnawaitedGenerationScope {
public:
    UnawaitedGenerationScope();
    ~UnawaitedGenerationScope();
    UnawaitedGenerationScope(const UnawaitedGenerationScope&) = delete;
    UnawaitedGenerationScope& operator=(const UnawaitedGenerationScope&) = delete;

private:
    bool previous_;
};
