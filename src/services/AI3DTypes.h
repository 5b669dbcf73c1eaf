#pragma once

// The 3D conversion's mode and strength, with the raw values the user
// defaults keep. The misspelt case name is the system's own.
enum class AI3DMode : int { movie = 0, game = 1 };
enum class AI3DOption : int { soft = 0, stardard = 1, enhanced = 2 };
