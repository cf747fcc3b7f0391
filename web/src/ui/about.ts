// The About box of a document window.

/** The About box: the product name and the version the host reports. */
export function createAboutBox(
  productName: string,
  version: () => Promise<string>,
  message: (text: string, options: { title: string; kind: 'info' }) => Promise<unknown>,
): { show(): Promise<void> } {
  return {
    async show() {
      const v = await version();
      await message(`${productName}\nVersion ${v}`, { title: `About ${productName}`, kind: 'info' });
    },
  };
}
