// The process clock.
