#include "engine/Engine.h"

void Engine::prepare (double, int)
{
    latencySamples = 0;
}

void Engine::process (float*, float*, int) noexcept
{
}
