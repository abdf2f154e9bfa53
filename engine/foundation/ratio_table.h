#pragma once

// Critical values of the ambiguity ratio test, rows n = 1 ... 16 searched
// ambiguities, columns reliability level 1 ... 4; used at single precision
// as stored.  The engines index it by their own rules.
inline constexpr float kRatioCriticalTable[16][4] = {
    {7.3f, 37.0f, 73.0f, 365.0f},   {7.3f, 37.0f, 73.0f, 365.0f},  {3.4f, 9.7f, 15.5f, 45.5f},
    {2.35f, 5.2f, 7.4f, 16.4f},     {1.93f, 3.6f, 4.7f, 9.0f},     {1.7f, 2.83f, 3.56f, 6.1f},
    {1.56f, 2.4f, 2.92f, 4.6f},     {1.46f, 2.13f, 2.53f, 3.75f},  {1.39f, 1.95f, 2.26f, 3.2f},
    {1.34f, 1.81f, 2.07f, 2.83f},   {1.29f, 1.71f, 1.93f, 2.55f},  {1.25f, 1.63f, 1.82f, 2.35f},
    {1.23f, 1.56f, 1.73f, 2.19f},   {1.21f, 1.51f, 1.66f, 2.06f},  {1.2f, 1.47f, 1.6f, 1.96f},
    {1.2f, 1.44f, 1.56f, 1.88f},
};
