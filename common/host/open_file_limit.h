// How many files the process may hold open.
#pragma once

// Lets the process hold open as many files as its hard limit allows, so that a batch of unnamed
// files needs fewer flushes; the soft limit is where a shell or service left it. Nothing
// happens where the limit cannot be told or raised.
void RaiseOpenFileLimit();
