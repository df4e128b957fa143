// Keeps the library non-empty until its first chip lands.
