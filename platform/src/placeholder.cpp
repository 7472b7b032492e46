namespace zym { int placeholder_ = 0; }
