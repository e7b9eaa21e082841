export function shellWindow() { return "window"; }
