#pragma once

// The program name that every file this library writes carries in its header.
inline constexpr const char* kProgramName = "NEP.DLL V3.00";
