// The BBS list pager.
