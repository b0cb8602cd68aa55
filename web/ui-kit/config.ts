// Configuration of the kit: where the About panel's links go, and the attribute that marks the
// window-drag region of a frameless window (the host's bridge script starts a move on a left-button
// press on an element that itself carries it, and toggles maximise on a double click).

export const ABOUT_LINKS = Object.freeze({
  terms: 'https://orvane.example.org/terms',
  privacy: 'https://orvane.example.org/privacy',
  support: 'support@orvane.example.org',
});

export const DRAG_REGION_ATTR = 'data-orv-drag-region';

/** Props that mark an element as a drag region. */
export const DRAG_REGION_PROPS: Readonly<Record<string, string>> = Object.freeze({ [DRAG_REGION_ATTR]: '' });
