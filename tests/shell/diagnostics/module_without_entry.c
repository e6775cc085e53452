/* A module whose entry has another name, as one built for another layout of
   the page fetch seam would: the loader must refuse it. */
int quintark_page_fetch_v0(void) { return 0; }
