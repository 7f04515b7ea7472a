// Finding a URL on a page: components/ReadableUrl draws it in isolated segments (each in a <bdi>),
// so no one element holds its text as its own, which the text queries of Testing Library look
// for. `urlText(url)` is a text matcher for the drawing whose whole text is `url`; the element
// found is the drawing itself (its tooltip, where it has one, is on an element around it).

export const urlText =
  (url: string) =>
  (_content: string, element: Element | null): boolean =>
    element?.hasAttribute("data-readable-url") === true && element.textContent === url;

/** The tooltip of the element around a drawn URL that carries one. */
export const urlTitle = (drawing: Element): string | null => drawing.closest("[title]")?.getAttribute("title") ?? null;
